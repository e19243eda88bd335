// The camera and fingerprint screens, which hand the hardware to vendor
// libraries loaded at run time, and the names they share.
#pragma once

// ---- entry functions -------------------------------------------------------

int test_fcamera_start();
int test_bcamera_start();
int test_facamera_start();
int test_acamera_start();
int test_fingersor_start();
