// The audio screens: microphone loops, receiver, headset, FM radio and
// voice wake-up, and the names they share among their files.
//
// The screens play and record nothing themselves: they switch audio paths
// in the modem's voice processor (AT+ZKVLOOP on the default AT channel)
// and in the platform audio service (text commands on its control pipe),
// and let the operator listen.
#pragma once

#include <linux/input.h>

#include <atomic>
#include <cstddef>

// ---- entry functions -------------------------------------------------------

int test_main_loopback_start();
int test_aux_loopback_start();
int test_receiver_start();
int test_headset_start();
int test_fm_start();
int test_soundtrigger_start();

// ---- audio control (audio_control.cpp) -------------------------------------

// The modem's microphone loop: en 1 on / 0 off, mode, volume (capped at
// 9), type, format, delay. Logged, then sent on the default AT channel;
// the reply is not looked at. Returns 0.
int at_cmd_audio_loop(int en, int mode, int vol, int type, int format, int delay);
// The loop's output and input device. Returns 0.
int at_cmd_change_outindevice(int outdevice, int indevice);
// Writes one command text to the audio service's control pipe (the first
// of the two that opens). -1 when the text is missing or no pipe opens;
// else the bytes written, or, when none could be, the last write's result.
int SendAudioTestCmd(const char* text, int length);

// The loop control command as the modem receives it, in the 89-byte
// buffer of the exchange (a longer text is cut there).
inline constexpr int kAudioAtCommandSize = 89;
void format_audio_loop_command(char* out, int en, int mode, int vol, int type, int format, int delay);

// The audio service's two control pipes, in the order they are tried.
inline constexpr const char* kAudioPipe = "/dev/pipe/mmi.audio.ctrl";
inline constexpr const char* kAudioPipeData = "/data/local/media/mmi.audio.ctrl";

// Queues a key for a worker that decides its screen by itself. The
// screen's key wait empties the queue as it begins, so the key goes in only
// once the main thread waits (or at once when `running` has been cleared:
// the screen is over and the next wait drops it, as intended).
void audio_queue_key(int kind, const std::atomic<bool>& running);

// ---- headset jack (headset.cpp, fm.cpp) ------------------------------------

inline constexpr const char* kHeadsetNode = "/sys/class/switch/h2w/state";
// The jack node's text as the node readers take it: at most its first 8
// bytes, as a decimal number (0 none, 1 with microphone, 2 without).
int headset_parse_state(const char* bytes, int length);
// Reads the node through `fd` from offset 0; -1 (errno set) when the read
// fails.
int headset_read_node(int fd, int* state);

// How one input record counts for the headset test. Node way: the button
// value of a KEY_MEDIA or KEY_END record, else -1. Event way: the record's
// effect on the event state below, and its value or -1.
int headset_keypressed(const input_event& event);
struct HeadsetEventState {
  int jack = -1;        // latest SW_HEADPHONE_INSERT value
  int mic = -1;         // latest SW_MICROPHONE_INSERT value
  int button = -1;      // latest button value
  bool switch_event = false;
  bool key_event = false;
};
// Applies one record; returns the value it stored, or -1.
int handle_headset_input(const input_event& event, HeadsetEventState* state);
