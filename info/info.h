// The device information screens: software version and phone
// information with the production-line record.
#pragma once

// ---- entry functions -------------------------------------------------------

int test_version_show();
int test_phone_info_show();
