// The production-line record: the serial numbers and the station-by-station
// test record that earlier stations of the line wrote at the start of the
// miscdata partition, in one of two layouts chosen by the magic.
//
// Every field is read from the bytes actually there, bounded by the
// layout: a station count beyond what the layout holds (19 names in the
// short layout, 23 in the long one) or beyond the 20 names kept is shown
// as far as it fits and the rest is logged; a negative count shows no
// station; a name that fills its field without a terminator is cut at the
// field's end.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "info/info.h"
#include "ui/ui.h"

// ---- constants -------------------------------------------------------------

namespace {

struct Layout {
  int size;          // bytes read
  int sn_length;     // bytes of each serial number field
  int sn1_offset, sn2_offset;
  int count_offset;  // StationNum
  int names_offset;
  int name_size;
  int names_held;    // whole names between names_offset and the sign word(s)
  int sign_offset;   // iTestSign (short layout: its low half)
  int item_offset;   // iItem (short layout: the high half of the same word)
};

constexpr Layout kShort{kPhaseShortSize, 24, 4, 28, 52, 56, 10, (252 - 56) / 10, 252, 252};
constexpr Layout kLong{kPhaseLongSize, 64, 4, 68, 132, 136, 15, (484 - 136) / 15, 484, 488};

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Copies a text field of `field` bytes, stopping at its terminator, into
// out (room for `size`, always terminated).
void copy_field(const uint8_t* field, int field_size, char* out, size_t size) {
  size_t n = 0;
  while (n < static_cast<size_t>(field_size) && field[n] != 0 && n + 1 < size) {
    out[n] = static_cast<char>(field[n]);
    ++n;
  }
  out[n] = '\0';
}

}  // namespace

// ---- state -----------------------------------------------------------------

PhaseCheck phase_check;

// ---- parsing ---------------------------------------------------------------

void phase_check_parse(const uint8_t* data, size_t size, PhaseCheck* out) {
  *out = PhaseCheck{};
  if (size < 4) return;
  const uint32_t magic = le32(data);
  const Layout* layout = nullptr;
  if (magic == kPhaseMagicZk05 || magic == kPhaseMagicZk09) layout = &kShort;
  if (magic == kPhaseMagicZk15) layout = &kLong;
  if (layout == nullptr) return;
  if (size < static_cast<size_t>(layout->size)) {
    FT_LOGE_TEXT("mmitest record cut short: %zu of %d bytes", size,
                    layout->size);
    return;
  }
  FT_LOGD_AS("checkPhaseValue", "mmitest check phase value %d IN", 2);
  out->sn_length = layout->sn_length;
  copy_field(data + layout->sn1_offset, layout->sn_length, out->sn1, sizeof out->sn1);
  copy_field(data + layout->sn2_offset, layout->sn_length, out->sn2, sizeof out->sn2);
  out->StationNum = static_cast<int32_t>(le32(data + layout->count_offset));
  if (layout == &kShort) {
    const uint32_t word = le32(data + layout->sign_offset);
    out->iTestSign = word & 0xffff;
    out->iItem = word >> 16;
  } else {
    out->iTestSign = le32(data + layout->sign_offset);
    out->iItem = le32(data + layout->item_offset);
  }
  FT_LOGD_AS("checkPhaseValue", "StationNum = %d; iTestSign: %u; iItem: %u; %d IN\n",
             out->StationNum, out->iTestSign, out->iItem, 3);
  int kept = out->StationNum < 0 ? 0 : out->StationNum;
  if (kept > layout->names_held) kept = layout->names_held;
  if (kept > kMaxStationRefs) kept = kMaxStationRefs;
  if (out->StationNum > kept) {
    FT_LOGE_TEXT(
                    "mmitest StationNum %d beyond the %d station names shown; the rest is left out",
                    out->StationNum, kept);
  }
  for (int i = 0; i < kept; ++i) {
    copy_field(data + layout->names_offset + i * layout->name_size, layout->name_size,
               out->pStationName[i], sizeof out->pStationName[i]);
    FT_LOGD_AS("checkPhaseValue", "pStationName[%d]= %s; %d IN\n", i, out->pStationName[i], 4);
  }
  out->stations_kept = kept;
  out->phase_check_valid = true;
}

void checkPhaseValue() {
  uint8_t record[kPhaseLongSize] = {};
  size_t got = 0;
  int fd = open(kMiscdataPath, O_RDONLY);
  if (fd < 0) {
    FT_LOGE(1, "fail to open miscdata! %d IN", 1);
  } else {
    ssize_t n = read(fd, record, 4);
    uint32_t magic = n == 4 ? le32(record) : 0;
    FT_LOGD("mmitest magic: 0x%x!;sizeof(phase_check_zk15)= %d, %d IN", magic, kPhaseLongSize, 1);
    if (lseek(fd, 0, SEEK_SET) == 0) {
      // The partition may be shorter than the longest layout: read what
      // there is, and the parser judges it.
      while (got < sizeof record) {
        ssize_t r = read(fd, record + got, sizeof record - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
    }
    close(fd);
  }
  phase_check_parse(record, got, &phase_check);
  FT_LOGD("mmitest phase_check=%s", phase_check.phase_check_valid ? "Valid" : "Invalid");
}

// ---- station rows ----------------------------------------------------------

static bool isStationTest(const PhaseCheck& record, int i) {
  bool untested = i < 32 && (record.iTestSign >> i & 1) != 0;
  FT_LOGD("pTestSign[%d]:%u; return:%d; %d IN", i, record.iTestSign, untested ? 1 : 0, 5);
  return untested;
}

static bool isStationPass(const PhaseCheck& record, int i) {
  bool failed = i < 32 && (record.iItem >> i & 1) != 0;
  FT_LOGD("pItem[%d]:%u; return:%d; %d IN", i, record.iItem, failed ? 1 : 0, 6);
  return !failed;
}

int station_row(const PhaseCheck& record, int i, char* text, size_t size) {
  const char* name = record.pStationName[i];
  if (isStationTest(record, i)) {
    snprintf(text, size, "%s %s\n", name, "NOT TEST");
    return UI_COLOR_WHITE;
  }
  if (!isStationPass(record, i)) {
    snprintf(text, size, "%s %s\n", name, "FAILED");
    return UI_COLOR_RED;
  }
  snprintf(text, size, "%s %s\n", name, "PASS");
  return UI_COLOR_GREEN;
}
