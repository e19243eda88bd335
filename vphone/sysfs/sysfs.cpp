// The phone's /sys, served over FUSE with libfuse's low-level API.
//
// What is faithful to the kernel's sysfs (kernfs):
// - An open for reading takes one value from the attribute's show; reads at
//   any offset serve that snapshot, and a read at offset 0 after an earlier
//   read or write takes a new one (seek to 0 and read again, the documented way to
//   poll an attribute). Attributes are opened direct_io and every entry and
//   attribute timeout is 0, so the kernel caches no data, no names and no
//   sizes: changes and removals show at once.
// - Each write request is one store with exactly its bytes; the offset is
//   ignored, as sysfs ignores it. Truncation (O_TRUNC, setattr of size 0)
//   succeeds and stores nothing, which is what a shell's `echo 0x30 > attr`
//   needs.
// - Opens are checked as kernfs checks them: writing needs a store and a
//   write bit in the mode, reading a show and a read bit; root gets no more.
// - Attributes report size 4096 and their mode; the owner is the user vphone
//   runs as, which a sandbox whose user namespace maps to that user sees as
//   its root. Without allow_other the kernel admits that user only.
// - Nodes removed while open: reads continue on the snapshot, writes give
//   ENODEV.
// What is simplified: no poll/sysfs_notify, no binary attributes, no size
// cap on a store, times are those of the node's creation; chmod changes the
// mode, chown is refused, utimes is ignored.
//
// Threads: one session thread serves requests in order. The tree and the
// inode table are under `mutex`; show and store are called with no lock held
// (they may add or remove nodes), through a shared_ptr that keeps the node
// alive however the tree changes meanwhile.
#define FUSE_USE_VERSION 312

#include "sysfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

extern char** environ;

namespace vphone {

namespace {

// The size sysfs reports for every attribute: one page.
constexpr off_t kAttributeSize = 4096;
constexpr size_t kNameMax = 255;

enum class Kind { directory, attribute, symlink };

struct Node {
  Kind kind = Kind::directory;
  fuse_ino_t ino = 0;
  // Permission bits; changed by chmod under the tree lock.
  unsigned mode = 0;
  // Fixed once the node is made, so they are called without the lock.
  SysFs::Show show;
  SysFs::Store store;
  std::string target;
  timespec created{};
  // Tree links and lookup count, under the tree lock.
  std::map<std::string, std::shared_ptr<Node>, std::less<>> children;
  Node* parent = nullptr;
  uint64_t nlookup = 0;
  // Cleared when the node leaves the tree; read without the lock by writes
  // on descriptors that outlive the node.
  std::atomic<bool> attached{true};
};

// One open attribute.
struct OpenAttribute {
  std::shared_ptr<Node> node;
  std::string snapshot;
  // Set once the snapshot has been read or a store has come through this
  // descriptor: a read at offset 0 then takes a new value, as the kernel's
  // does.
  bool snapshot_used = false;
};

// One open directory: its listing as it was at opendir.
struct DirEntry {
  std::string name;
  fuse_ino_t ino;
  mode_t type;
};
struct OpenDirectory {
  std::vector<DirEntry> entries;
};

// Splits "/a/b/c" into its names. Refuses relative paths and "." or ".."
// names so that no path given by a profile can step outside the tree.
bool split_path(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  if (path.empty() || path[0] != '/') return false;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i == path.size()) break;
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(i, end - i);
    if (name == "." || name == ".." || name.size() > kNameMax ||
        name.find('\0') != std::string::npos) {
      return false;
    }
    names->push_back(std::move(name));
    i = end;
  }
  return true;
}

// Runs `fusermount3 -u -z -q -- dir` (what a normal user has to detach a
// FUSE mount) and waits for it.
bool run_fusermount_detach(const std::string& dir) {
  const char* argv[] = {"fusermount3", "-u", "-z", "-q", "--", dir.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string errno_text(const std::string& what, int err) {
  return what + ": " + strerror(err);
}

// The whole state; SysFs::Impl is this, named here so that the request
// handlers below can reach it.
struct Tree {
  mutable std::mutex mutex;
  std::shared_ptr<Node> root;
  // Every node the kernel may still name: those in the tree and removed
  // ones it has not forgotten yet.
  std::unordered_map<fuse_ino_t, std::shared_ptr<Node>> inodes;
  fuse_ino_t next_ino = FUSE_ROOT_ID + 1;
  uid_t uid = getuid();
  gid_t gid = getgid();

  // Mount state, touched only by mount() and unmount().
  fuse_session* session = nullptr;
  int stop_fd = -1;
  std::thread thread;
  std::string mountpoint;
  std::atomic<bool> is_mounted{false};
  // Open descriptors, touched only on the session thread. The kernel sends
  // releases in the background, so those of the last closes before an
  // unmount may never come: what is left is freed at unmount.
  std::unordered_set<OpenAttribute*> open_attributes;
  std::unordered_set<OpenDirectory*> open_directories;

  Tree() {
    root = make_node(Kind::directory, 0755);
    root->ino = FUSE_ROOT_ID;
    inodes[FUSE_ROOT_ID] = root;
  }

  // --- The tree (callers hold `mutex`) ---

  std::shared_ptr<Node> make_node(Kind kind, unsigned mode) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->mode = mode & 07777;
    node->ino = next_ino++;
    clock_gettime(CLOCK_REALTIME, &node->created);
    return node;
  }

  std::shared_ptr<Node> find(const std::vector<std::string>& names) const {
    std::shared_ptr<Node> node = root;
    for (const auto& name : names) {
      if (node->kind != Kind::directory) return nullptr;
      auto it = node->children.find(name);
      if (it == node->children.end()) return nullptr;
      node = it->second;
    }
    return node;
  }

  // The directory that holds `names`' last name, made as needed. Null when
  // a non-directory stands in the way; nothing is made then.
  std::shared_ptr<Node> parent_for(const std::vector<std::string>& names) {
    std::shared_ptr<Node> node = root;
    size_t i = 0;
    for (; i + 1 < names.size(); ++i) {
      auto it = node->children.find(names[i]);
      if (it == node->children.end()) break;
      if (it->second->kind != Kind::directory) return nullptr;
      node = it->second;
    }
    for (; i + 1 < names.size(); ++i) {
      auto dir = make_node(Kind::directory, 0755);
      link(node, names[i], dir);
      node = dir;
    }
    return node;
  }

  void link(const std::shared_ptr<Node>& parent, const std::string& name,
            const std::shared_ptr<Node>& node) {
    node->parent = parent.get();
    parent->children[name] = node;
    inodes[node->ino] = node;
  }

  // Takes `node` and all below it out of the tree; the inode table keeps
  // those the kernel still holds until it forgets them.
  void detach(const std::shared_ptr<Node>& node) {
    for (auto& [name, child] : node->children) detach(child);
    node->children.clear();
    node->parent = nullptr;
    node->attached = false;
    if (node->nlookup == 0) inodes.erase(node->ino);
  }

  // Puts a non-directory node at `path`, replacing an attribute or symlink.
  bool place(const std::string& path, const std::shared_ptr<Node>& node) {
    std::vector<std::string> names;
    if (!split_path(path, &names) || names.empty()) return false;
    std::lock_guard lock(mutex);
    // Check before making parents, so a refused call changes nothing.
    std::shared_ptr<Node> walk = root;
    for (size_t i = 0; i < names.size() && walk; ++i) {
      auto it = walk->children.find(names[i]);
      if (it == walk->children.end()) break;
      bool last = i + 1 == names.size();
      if (last ? it->second->kind == Kind::directory : it->second->kind != Kind::directory) {
        return false;
      }
      walk = it->second;
    }
    auto parent = parent_for(names);
    if (!parent) return false;
    auto old = parent->children.find(names.back());
    if (old != parent->children.end()) detach(old->second);
    node->ino = next_ino++;
    link(parent, names.back(), node);
    return true;
  }

  void fill_stat(const Node& node, struct stat* st) const {
    *st = {};
    st->st_ino = node.ino;
    st->st_uid = uid;
    st->st_gid = gid;
    st->st_atim = st->st_mtim = st->st_ctim = node.created;
    st->st_blksize = kAttributeSize;
    switch (node.kind) {
      case Kind::directory:
        st->st_mode = S_IFDIR | node.mode;
        st->st_nlink = 2;
        break;
      case Kind::attribute:
        st->st_mode = S_IFREG | node.mode;
        st->st_nlink = 1;
        st->st_size = kAttributeSize;
        break;
      case Kind::symlink:
        st->st_mode = S_IFLNK | 0777;
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(node.target.size());
        break;
    }
  }

  std::shared_ptr<Node> node_of(fuse_ino_t ino) const {
    auto it = inodes.find(ino);
    return it == inodes.end() ? nullptr : it->second;
  }

  // --- The session thread ---

  void serve() {
    fuse_buf buf{};
    pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (!fuse_session_exited(session)) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      int res = fuse_session_receive_buf(session, &buf);
      if (res == -EINTR || res == -EAGAIN) continue;
      // 0: the connection ended (unmounted from outside, or aborted).
      if (res <= 0) break;
      fuse_session_process_buf(session, &buf);
    }
    free(buf.mem);
  }
};

// --- Requests ---

Tree* impl_of(fuse_req_t req) { return static_cast<Tree*>(fuse_req_userdata(req)); }

void reply_entry(fuse_req_t req, Tree* fs, Node& node) {
  fuse_entry_param e{};
  e.ino = node.ino;
  fs->fill_stat(node, &e.attr);
  e.attr_timeout = 0;
  e.entry_timeout = 0;
  ++node.nlookup;
  // Counted before the reply: if the reply fails, the kernel sends no
  // forget, so take the count back.
  if (fuse_reply_entry(req, &e) != 0) --node.nlookup;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  auto* fs = impl_of(req);
  std::lock_guard lock(fs->mutex);
  auto dir = fs->node_of(parent);
  if (!dir || dir->kind != Kind::directory) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  auto it = dir->children.find(std::string_view(name));
  if (it == dir->children.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  reply_entry(req, fs, *it->second);
}

void forget_one(Tree* fs, fuse_ino_t ino, uint64_t count) {
  auto node = fs->node_of(ino);
  if (!node || ino == FUSE_ROOT_ID) return;
  node->nlookup = count >= node->nlookup ? 0 : node->nlookup - count;
  if (node->nlookup == 0 && !node->attached) fs->inodes.erase(ino);
}

void op_forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  auto* fs = impl_of(req);
  {
    std::lock_guard lock(fs->mutex);
    forget_one(fs, ino, nlookup);
  }
  fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  auto* fs = impl_of(req);
  {
    std::lock_guard lock(fs->mutex);
    for (size_t i = 0; i < count; ++i) forget_one(fs, forgets[i].ino, forgets[i].nlookup);
  }
  fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  auto* fs = impl_of(req);
  struct stat st;
  {
    std::lock_guard lock(fs->mutex);
    auto node = fs->node_of(ino);
    if (!node) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    fs->fill_stat(*node, &st);
  }
  fuse_reply_attr(req, &st, 0);
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
  auto* fs = impl_of(req);
  struct stat st;
  {
    std::lock_guard lock(fs->mutex);
    auto node = fs->node_of(ino);
    if (!node) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
      fuse_reply_err(req, EPERM);
      return;
    }
    // A size change (a shell's truncating open) stores nothing; times are
    // not kept.
    if ((to_set & FUSE_SET_ATTR_MODE) && node->kind != Kind::symlink) {
      node->mode = attr->st_mode & 07777;
    }
    fs->fill_stat(*node, &st);
  }
  fuse_reply_attr(req, &st, 0);
}

void op_readlink(fuse_req_t req, fuse_ino_t ino) {
  auto* fs = impl_of(req);
  std::string target;
  {
    std::lock_guard lock(fs->mutex);
    auto node = fs->node_of(ino);
    if (!node || node->kind != Kind::symlink) {
      fuse_reply_err(req, node ? EINVAL : ENOENT);
      return;
    }
    target = node->target;
  }
  fuse_reply_readlink(req, target.c_str());
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  auto* fs = impl_of(req);
  std::shared_ptr<Node> node;
  unsigned mode;
  {
    std::lock_guard lock(fs->mutex);
    node = fs->node_of(ino);
    if (!node || !node->attached) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    if (node->kind == Kind::directory) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    mode = node->mode;
  }
  int access = fi->flags & O_ACCMODE;
  bool reading = access == O_RDONLY || access == O_RDWR;
  bool writing = access == O_WRONLY || access == O_RDWR;
  if ((writing && (!node->store || (mode & 0222) == 0)) ||
      (reading && (!node->show || (mode & 0444) == 0))) {
    fuse_reply_err(req, EACCES);
    return;
  }
  auto* open = new OpenAttribute{node, {}, false};
  if (reading) open->snapshot = node->show();
  fi->fh = reinterpret_cast<uint64_t>(open);
  fi->direct_io = 1;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) {
    delete open;
    return;
  }
  fs->open_attributes.insert(open);
}

void op_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  auto* open = reinterpret_cast<OpenAttribute*>(fi->fh);
  if (off == 0 && open->snapshot_used) {
    if (!open->node->attached) {
      fuse_reply_err(req, ENODEV);
      return;
    }
    open->snapshot = open->node->show();
  }
  open->snapshot_used = true;
  const std::string& s = open->snapshot;
  if (off < 0 || static_cast<size_t>(off) >= s.size()) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  size_t n = std::min(size, s.size() - static_cast<size_t>(off));
  fuse_reply_buf(req, s.data() + off, n);
}

void op_write(fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t, fuse_file_info* fi) {
  auto* open = reinterpret_cast<OpenAttribute*>(fi->fh);
  if (!open->node->attached) {
    fuse_reply_err(req, ENODEV);
    return;
  }
  open->snapshot_used = true;
  int taken = open->node->store(std::string(buf, size));
  if (taken < 0) {
    fuse_reply_err(req, -taken);
    return;
  }
  fuse_reply_write(req, std::min(static_cast<size_t>(taken), size));
}

void op_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  auto* open = reinterpret_cast<OpenAttribute*>(fi->fh);
  impl_of(req)->open_attributes.erase(open);
  delete open;
  fuse_reply_err(req, 0);
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  auto* fs = impl_of(req);
  auto* open = new OpenDirectory;
  {
    std::lock_guard lock(fs->mutex);
    auto node = fs->node_of(ino);
    if (!node || node->kind != Kind::directory) {
      delete open;
      fuse_reply_err(req, node ? ENOTDIR : ENOENT);
      return;
    }
    fuse_ino_t up = node->parent ? node->parent->ino : FUSE_ROOT_ID;
    open->entries.push_back({".", node->ino, S_IFDIR});
    open->entries.push_back({"..", up, S_IFDIR});
    for (const auto& [name, child] : node->children) {
      mode_t type = child->kind == Kind::directory ? S_IFDIR
                    : child->kind == Kind::symlink ? S_IFLNK
                                                   : S_IFREG;
      open->entries.push_back({name, child->ino, type});
    }
  }
  fi->fh = reinterpret_cast<uint64_t>(open);
  if (fuse_reply_open(req, fi) != 0) {
    delete open;
    return;
  }
  fs->open_directories.insert(open);
}

void op_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  auto* open = reinterpret_cast<OpenDirectory*>(fi->fh);
  std::vector<char> buf(size);
  size_t used = 0;
  for (size_t i = off < 0 ? 0 : static_cast<size_t>(off); i < open->entries.size(); ++i) {
    const DirEntry& e = open->entries[i];
    struct stat st{};
    st.st_ino = e.ino;
    st.st_mode = e.type;
    size_t need = fuse_add_direntry(req, buf.data() + used, size - used, e.name.c_str(), &st,
                                    static_cast<off_t>(i + 1));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  auto* open = reinterpret_cast<OpenDirectory*>(fi->fh);
  impl_of(req)->open_directories.erase(open);
  delete open;
  fuse_reply_err(req, 0);
}

// Names cannot be made or unmade from the phone's side, as in sysfs.
void op_mknod(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EACCES); }
void op_create(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
  fuse_reply_err(req, EACCES);
}
void op_mkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) { fuse_reply_err(req, EPERM); }
void op_unlink(fuse_req_t req, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void op_symlink(fuse_req_t req, const char*, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }
void op_rename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) {
  fuse_reply_err(req, EPERM);
}
void op_link(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) { fuse_reply_err(req, EPERM); }

fuse_lowlevel_ops make_ops() {
  fuse_lowlevel_ops ops{};
  ops.lookup = op_lookup;
  ops.forget = op_forget;
  ops.forget_multi = op_forget_multi;
  ops.getattr = op_getattr;
  ops.setattr = op_setattr;
  ops.readlink = op_readlink;
  ops.mknod = op_mknod;
  ops.mkdir = op_mkdir;
  ops.unlink = op_unlink;
  ops.rmdir = op_unlink;
  ops.symlink = op_symlink;
  ops.rename = op_rename;
  ops.link = op_link;
  ops.open = op_open;
  ops.read = op_read;
  ops.write = op_write;
  ops.release = op_release;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.releasedir = op_releasedir;
  ops.create = op_create;
  return ops;
}

const fuse_lowlevel_ops kOps = make_ops();

// Readies `dir` to be mounted on: detaches a dead FUSE mount left there,
// creates the directory when missing, and insists that it is empty.
bool prepare_mountpoint(const std::string& dir, std::string* error) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 && errno == ENOTCONN) {
    if (umount2(dir.c_str(), MNT_DETACH) != 0 && !run_fusermount_detach(dir)) {
      *error = "cannot detach the stale mount on " + dir;
      return false;
    }
  }
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0755) != 0) {
      *error = errno_text(dir, errno);
      return false;
    }
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = dir + ": not a directory";
    return false;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) {
    *error = errno_text(dir, errno);
    return false;
  }
  bool empty = true;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) empty = false;
  }
  closedir(d);
  if (!empty) {
    *error = dir + ": not empty";
    return false;
  }
  return true;
}

}  // namespace

struct SysFs::Impl : Tree {};

// --- The public face ---

SysFs::SysFs() : impl_(std::make_unique<Impl>()) {}

SysFs::~SysFs() { unmount(); }

bool SysFs::mount(const std::string& mountpoint, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  Impl& fs = *impl_;
  if (fs.session) {
    *error = "already mounted on " + fs.mountpoint;
    return false;
  }
  if (!prepare_mountpoint(mountpoint, error)) return false;

  // auto_unmount: fusermount3 stays behind and detaches the mount when
  // vphone dies without unmounting (a scenario killed at its time limit),
  // so no dead mount is left in the state directory.
  const char* argv[] = {"vphone", "-o", "fsname=vphone,subtype=sysfs,auto_unmount"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fs.session = fuse_session_new(&args, &kOps, sizeof kOps, static_cast<Tree*>(&fs));
  fuse_opt_free_args(&args);
  if (!fs.session) {
    *error = "cannot start a FUSE session";
    return false;
  }
  if (fuse_session_mount(fs.session, mountpoint.c_str()) != 0) {
    fuse_session_destroy(fs.session);
    fs.session = nullptr;
    *error = "cannot mount FUSE on " + mountpoint + " (is /dev/fuse usable and fusermount3 installed?)";
    return false;
  }
  // The session thread polls; reads must never block it past a stop. The
  // device must not leak into the sandbox or any other child: a process
  // holding it keeps the connection alive after vphone is gone.
  int fd = fuse_session_fd(fs.session);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  fs.stop_fd = eventfd(0, EFD_CLOEXEC);
  if (fs.stop_fd < 0) {
    *error = errno_text("eventfd", errno);
    fuse_session_unmount(fs.session);
    fuse_session_destroy(fs.session);
    fs.session = nullptr;
    return false;
  }
  fs.mountpoint = mountpoint;
  fs.thread = std::thread([&fs] { fs.serve(); });
  fs.is_mounted = true;
  return true;
}

void SysFs::unmount() {
  Impl& fs = *impl_;
  if (!fs.session) return;
  uint64_t one = 1;
  if (write(fs.stop_fd, &one, sizeof one) < 0) {
    // An eventfd write fails only on overflow, which one write cannot reach.
  }
  fs.thread.join();
  // Closes the device (requests still queued get ENOTCONN) and detaches
  // the mount, with fusermount3 when not root.
  fuse_session_unmount(fs.session);
  fuse_session_destroy(fs.session);
  fs.session = nullptr;
  for (auto* open : fs.open_attributes) delete open;
  fs.open_attributes.clear();
  for (auto* open : fs.open_directories) delete open;
  fs.open_directories.clear();
  close(fs.stop_fd);
  fs.stop_fd = -1;
  fs.is_mounted = false;
  fs.mountpoint.clear();
}

bool SysFs::mounted() const { return impl_->is_mounted; }

bool SysFs::add_attribute(const std::string& path, unsigned mode, Show show, Store store) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::attribute;
  node->mode = mode & 07777;
  node->show = std::move(show);
  node->store = std::move(store);
  clock_gettime(CLOCK_REALTIME, &node->created);
  return impl_->place(path, node);
}

bool SysFs::add_value(const std::string& path, unsigned mode, const std::string& initial) {
  struct Cell {
    std::mutex mutex;
    std::string value;
  };
  auto cell = std::make_shared<Cell>();
  cell->value = initial;
  return add_attribute(
      path, mode,
      [cell] {
        std::lock_guard lock(cell->mutex);
        return cell->value;
      },
      [cell](const std::string& bytes) {
        std::lock_guard lock(cell->mutex);
        cell->value = bytes;
        return static_cast<int>(bytes.size());
      });
}

bool SysFs::add_directory(const std::string& path) {
  std::vector<std::string> names;
  if (!split_path(path, &names)) return false;
  Impl& fs = *impl_;
  std::lock_guard lock(fs.mutex);
  std::shared_ptr<Node> node = fs.root;
  for (const auto& name : names) {
    auto it = node->children.find(name);
    if (it != node->children.end()) {
      if (it->second->kind != Kind::directory) return false;
      node = it->second;
      continue;
    }
    // Nothing made here can be refused later: a refusal needs an existing
    // name, and all of those come before the first new directory.
    auto dir = fs.make_node(Kind::directory, 0755);
    fs.link(node, name, dir);
    node = dir;
  }
  return true;
}

bool SysFs::add_symlink(const std::string& path, const std::string& target) {
  if (target.empty() || target.find('\0') != std::string::npos) return false;
  auto node = std::make_shared<Node>();
  node->kind = Kind::symlink;
  node->mode = 0777;
  node->target = target;
  clock_gettime(CLOCK_REALTIME, &node->created);
  return impl_->place(path, node);
}

void SysFs::remove(const std::string& path) {
  std::vector<std::string> names;
  if (!split_path(path, &names)) return;
  Impl& fs = *impl_;
  std::lock_guard lock(fs.mutex);
  if (names.empty()) {
    for (auto& [name, child] : fs.root->children) fs.detach(child);
    fs.root->children.clear();
    return;
  }
  auto node = fs.find(names);
  if (!node) return;
  Node* parent = node->parent;
  fs.detach(node);
  if (parent) parent->children.erase(names.back());
}

bool SysFs::exists(const std::string& path) const {
  std::vector<std::string> names;
  if (!split_path(path, &names)) return false;
  std::lock_guard lock(impl_->mutex);
  return impl_->find(names) != nullptr;
}

std::string SysFs::show(const std::string& path) const {
  std::vector<std::string> names;
  if (!split_path(path, &names)) return {};
  std::shared_ptr<Node> node;
  {
    std::lock_guard lock(impl_->mutex);
    node = impl_->find(names);
  }
  if (!node || node->kind != Kind::attribute || !node->show) return {};
  return node->show();
}

}  // namespace vphone
