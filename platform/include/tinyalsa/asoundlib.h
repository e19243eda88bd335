// The ALSA mixer calls of tinyalsa that the program uses: open a sound
// card's mixer, find a control by name, set one of its values, close.
// Declared here as the platform's library offers them; on a workstation
// the virtual phone's implementation (platform/vphone/mixer.cpp) links in.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct mixer;
struct mixer_ctl;

// The mixer of card `card`, or null when the card has no control device.
struct mixer* mixer_open(unsigned int card);
void mixer_close(struct mixer* mixer);
// The control of that exact name, or null. Valid until mixer_close.
struct mixer_ctl* mixer_get_ctl_by_name(struct mixer* mixer, const char* name);
// Sets value `id` of the control; 0, or a negative errno.
int mixer_ctl_set_value(struct mixer_ctl* ctl, unsigned int id, int value);

#ifdef __cplusplus
}
#endif
