// The audio screens: microphone loops, receiver, headset, FM radio and
// voice wake-up, and the names they share among their files.
#pragma once

// ---- entry functions -------------------------------------------------------

int test_main_loopback_start();
int test_aux_loopback_start();
int test_receiver_start();
int test_headset_start();
int test_fm_start();
int test_soundtrigger_start();
