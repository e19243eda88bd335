// tinyalsa's mixer calls for the virtual phone: the card's control node
// /dev/snd/controlC<card> is served on the device bridge, and controls are
// found and set with the two requests of wire.h. A control handle is kept
// per name asked for and freed with its mixer.
#include <tinyalsa/asoundlib.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "wire.h"

struct mixer_ctl {
  struct mixer* owner;
  int32_t id;
  int32_t count;
  mixer_ctl* next;
};

struct mixer {
  int fd;
  mixer_ctl* controls;
};

extern "C" struct mixer* mixer_open(unsigned int card) {
  char path[48];
  std::snprintf(path, sizeof path, "/dev/snd/controlC%u", card);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* m = new (std::nothrow) mixer{fd, nullptr};
  if (!m) close(fd);
  return m;
}

extern "C" void mixer_close(struct mixer* m) {
  if (!m) return;
  for (mixer_ctl* c = m->controls; c;) {
    mixer_ctl* next = c->next;
    delete c;
    c = next;
  }
  close(m->fd);
  delete m;
}

extern "C" struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* m, const char* name) {
  if (!m || !name || std::strlen(name) >= sizeof(vphone_wire::MixerFind::name)) return nullptr;
  vphone_wire::MixerFind find{};
  std::memcpy(find.name, name, std::strlen(name));
  if (ioctl(m->fd, vphone_wire::kMixerFind, &find) != 0) return nullptr;
  for (mixer_ctl* c = m->controls; c; c = c->next) {
    if (c->id == find.id) return c;
  }
  auto* c = new (std::nothrow) mixer_ctl{m, find.id, find.count, m->controls};
  if (c) m->controls = c;
  return c;
}

extern "C" int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value) {
  if (!ctl) return -EINVAL;
  if (id >= static_cast<unsigned>(ctl->count)) return -EINVAL;
  vphone_wire::MixerSet set{ctl->id, id, value};
  if (ioctl(ctl->owner->fd, vphone_wire::kMixerSet, &set) != 0) return -errno;
  return 0;
}
