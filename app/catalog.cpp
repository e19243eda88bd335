// The fixed test lists. Each list is a constant table of {case id, title,
// entry function} rows in the order its menu or run shows them; a row is
// shown only when the configuration enables its case id.
//
// The vibrator-and-backlight test sits under the backlight id in the
// automatic run and under the vibrator id in the single-test list, so that
// each list shows it when its own id is enabled; the result list shows the
// two ids (and the flash, run by the back-camera test) as rows of their own.
#include "app/catalog.h"

#include "app/app.h"
#include "info/info.h"
#include "modem/telephony.h"
#include "tests/audio/audio_tests.h"
#include "tests/camera/camera_tests.h"
#include "tests/display/display_tests.h"
#include "tests/power/power_tests.h"
#include "tests/sensors/sensors_tests.h"
#include "tests/wireless/wireless_tests.h"

// The run walks these rows from top to bottom, so the three calibrations come before the sensor
// tests. The SD card, SIM, WiFi and Bluetooth rows do not open their screens in the first pass:
// auto_all_test skips each id that pretest_list names. The rows still matter, because their titles
// label the summary lines and their entries are what a retest of failed cases runs. The summary
// drops the first character of a title, so the leading "-" must stay. With fewer rows than
// kAutoTestRows the rest would be zero rows with a null title and id 0, which is the screen test's
// slot.
const TestCase auto_test_list[kAutoTestRows] = {
    {CASE_TEST_LCD, "- 屏幕", test_lcd_start},
    {CASE_TEST_TP, "- 触摸屏", test_tp_start},
    {CASE_TEST_MULTITOUCH, "- 多点触摸", test_multi_touch_start},
    {CASE_TEST_BACKLIGHT, "- 震动和背光", test_vb_bl_start},
    {CASE_TEST_LED, "- LED指示灯", test_led_start},
    {CASE_TEST_KEY, "- 按键", test_key_start},
    {CASE_TEST_FCAMERA, "- 前置摄像头", test_fcamera_start},
    {CASE_TEST_FACAMERA, "- 前置辅摄像头", test_facamera_start},
    {CASE_TEST_BCAMERA, "- 后置摄像头", test_bcamera_start},
    {CASE_TEST_ACAMERA, "- 后置辅摄像头", test_acamera_start},
    {CASE_TEST_MAINLOOP, "- 回环主路测试", test_main_loopback_start},
    {CASE_TEST_AUXLOOP, "- 回环辅路测试", test_aux_loopback_start},
    {CASE_TEST_RECEIVER, "- 听筒", test_receiver_start},
    {CASE_TEST_CHARGE, "- 充电", test_charge_start},
    {CASE_TEST_SDCARD, "- 存储卡", test_sdcard_start},
    {CASE_TEST_SIMCARD, "- SIM卡", test_sim_start},
    {CASE_TEST_EMMC, "- EMMC", test_emmc_start},
    {CASE_TEST_HEADSET, "- 耳机", test_headset_start},
    {CASE_TEST_FM, "- 收音机", test_fm_start},
    {CASE_TEST_RTC, "- 实时时钟", test_rtc_start},
    {CASE_TEST_GSENSOR_CALI, "- 陀螺仪校准", cali_gsensor_start},
    {CASE_TEST_ASENSOR_CALI, "- 加速度传感器校准", cali_asensor_start},
    {CASE_TEST_PROSENSOR_CALI, "- 距离传感器自动校准", cali_auto_prosensor_start},
    {CASE_TEST_LSENSOR, "- 光距离传感器", test_lsensor_start},
    {CASE_TEST_GSENSOR, "- 重力传感器", test_gsensor_start},
    {CASE_TEST_ASENSOR, "- 加速度传感器", test_asensor_start},
    {CASE_TEST_MSENSOR, "- 磁传感器", test_msensor_start},
    {CASE_TEST_PSENSOR, "- 压力传感器", test_psensor_start},
    {CASE_TEST_BT, "- 蓝牙", test_bt_start},
    {CASE_TEST_WIFI, "- WIFI无线网络", test_wifi_start},
    {CASE_TEST_GPS, "- GPS定位", test_gps_start},
};

// Voice wake-up and fingerprint are offered here but not in the automatic run, and the
// calibrations are left to the suggestion list. The order differs slightly from auto_test_list:
// here eMMC comes before SIM, and the clock before the headset. The tests in catalog_test.cpp rely
// on multi-touch being the third row and on voice wake-up and fingerprint being the last two.
const TestCase single_test_list[kSingleTestRows] = {
    {CASE_TEST_LCD, "- 屏幕", test_lcd_start},
    {CASE_TEST_TP, "- 触摸屏", test_tp_start},
    {CASE_TEST_MULTITOUCH, "- 多点触摸", test_multi_touch_start},
    {CASE_TEST_VIBRATOR, "- 震动和背光", test_vb_bl_start},
    {CASE_TEST_LED, "- LED指示灯", test_led_start},
    {CASE_TEST_KEY, "- 按键", test_key_start},
    {CASE_TEST_FCAMERA, "- 前置摄像头", test_fcamera_start},
    {CASE_TEST_FACAMERA, "- 前置辅摄像头", test_facamera_start},
    {CASE_TEST_BCAMERA, "- 后置摄像头", test_bcamera_start},
    {CASE_TEST_ACAMERA, "- 后置辅摄像头", test_acamera_start},
    {CASE_TEST_MAINLOOP, "- 回环主路测试", test_main_loopback_start},
    {CASE_TEST_AUXLOOP, "- 回环辅路测试", test_aux_loopback_start},
    {CASE_TEST_RECEIVER, "- 听筒", test_receiver_start},
    {CASE_TEST_CHARGE, "- 充电", test_charge_start},
    {CASE_TEST_SDCARD, "- 存储卡", test_sdcard_start},
    {CASE_TEST_EMMC, "- EMMC", test_emmc_start},
    {CASE_TEST_SIMCARD, "- SIM卡", test_sim_start},
    {CASE_TEST_RTC, "- 实时时钟", test_rtc_start},
    {CASE_TEST_HEADSET, "- 耳机", test_headset_start},
    {CASE_TEST_FM, "- 收音机", test_fm_start},
    {CASE_TEST_LSENSOR, "- 光距离传感器", test_lsensor_start},
    {CASE_TEST_GSENSOR, "- 重力传感器", test_gsensor_start},
    {CASE_TEST_ASENSOR, "- 加速度传感器", test_asensor_start},
    {CASE_TEST_MSENSOR, "- 磁传感器", test_msensor_start},
    {CASE_TEST_PSENSOR, "- 压力传感器", test_psensor_start},
    {CASE_TEST_BT, "- 蓝牙", test_bt_start},
    {CASE_TEST_WIFI, "- WIFI无线网络", test_wifi_start},
    {CASE_TEST_GPS, "- GPS定位", test_gps_start},
    {CASE_TEST_SOUNDTRIGGER, "- 语音唤醒", test_soundtrigger_start},
    {CASE_TEST_FINGERSOR, "- 指纹传感器", test_fingersor_start},
};

// The last two rows share one case id but open different screens, manual and automatic proximity
// calibration. One support setting therefore shows or hides both, and a search by id alone cannot
// tell them apart. Their automatic entry is the one the automatic run uses under the same id.
const TestCase suggestion_test_list[kSuggestionTestRows] = {
    {CASE_TEST_TEL, "- 电话测试", test_tel_start},
    {CASE_TEST_OTG, "- OTG测试", test_otg_start},
    {CASE_TEST_ASENSOR_CALI, "- 加速度传感器校准", cali_asensor_start},
    {CASE_TEST_GSENSOR_CALI, "- 陀螺仪校准", cali_gsensor_start},
    {CASE_TEST_MSENSOR_CALI, "- 磁传感器校准", cali_msensor_start},
    {CASE_TEST_PROSENSOR_CALI, "- 距离传感器手动校准", cali_prosensor_start},
    {CASE_TEST_PROSENSOR_CALI, "- 距离传感器自动校准", cali_auto_prosensor_start},
};

// Membership here has two effects: the entry is run for the summary at the end of the automatic
// run, and the interactive row with the same id is skipped during it. Adding a case therefore
// takes its screen out of the first pass. An entry must answer RESULT_PASS to be shown as passed;
// any other value counts as failed. The title is used in the summary only when auto_test_list has
// no row with that id.
const TestCase pretest_list[kPretestRows] = {
    {CASE_TEST_SDCARD, "- 存储卡", test_sdcard_pretest},
    {CASE_TEST_SIMCARD, "- SIM卡", test_sim_pretest},
    {CASE_TEST_WIFI, "- WIFI无线网络", test_wifi_pretest},
    {CASE_TEST_BT, "- 蓝牙", test_bt_pretest},
};

// These are the rows of single_test_list in the same order plus two, 30 + 2 = 32: the backlight
// gets its own row after the vibrator, and the flash its own after the back cameras. Each is
// filtered by its own id, so with the backlight disabled "- 震动" stays and "- 背光" goes. A case
// added to the single-test list needs a row here too, or its result has no line.
const TestCase phone_result_list[kPhoneResultRows] = {
    {CASE_TEST_LCD, "- 屏幕", test_lcd_start},
    {CASE_TEST_TP, "- 触摸屏", test_tp_start},
    {CASE_TEST_MULTITOUCH, "- 多点触摸", test_multi_touch_start},
    {CASE_TEST_VIBRATOR, "- 震动", test_vb_bl_start},
    {CASE_TEST_BACKLIGHT, "- 背光", test_vb_bl_start},
    {CASE_TEST_LED, "- LED指示灯", test_led_start},
    {CASE_TEST_KEY, "- 按键", test_key_start},
    {CASE_TEST_FCAMERA, "- 前置摄像头", test_fcamera_start},
    {CASE_TEST_FACAMERA, "- 前置辅摄像头", test_facamera_start},
    {CASE_TEST_BCAMERA, "- 后置摄像头", test_bcamera_start},
    {CASE_TEST_ACAMERA, "- 后置辅摄像头", test_acamera_start},
    {CASE_TEST_FLASH, "- 闪光灯", test_bcamera_start},
    {CASE_TEST_MAINLOOP, "- 回环主路测试", test_main_loopback_start},
    {CASE_TEST_AUXLOOP, "- 回环辅路测试", test_aux_loopback_start},
    {CASE_TEST_RECEIVER, "- 听筒", test_receiver_start},
    {CASE_TEST_CHARGE, "- 充电", test_charge_start},
    {CASE_TEST_SDCARD, "- 存储卡", test_sdcard_start},
    {CASE_TEST_EMMC, "- EMMC", test_emmc_start},
    {CASE_TEST_SIMCARD, "- SIM卡", test_sim_start},
    {CASE_TEST_RTC, "- 实时时钟", test_rtc_start},
    {CASE_TEST_HEADSET, "- 耳机", test_headset_start},
    {CASE_TEST_FM, "- 收音机", test_fm_start},
    {CASE_TEST_LSENSOR, "- 光距离传感器", test_lsensor_start},
    {CASE_TEST_GSENSOR, "- 重力传感器", test_gsensor_start},
    {CASE_TEST_ASENSOR, "- 加速度传感器", test_asensor_start},
    {CASE_TEST_MSENSOR, "- 磁传感器", test_msensor_start},
    {CASE_TEST_PSENSOR, "- 压力传感器", test_psensor_start},
    {CASE_TEST_BT, "- 蓝牙", test_bt_start},
    {CASE_TEST_WIFI, "- WIFI无线网络", test_wifi_start},
    {CASE_TEST_GPS, "- GPS定位", test_gps_start},
    {CASE_TEST_SOUNDTRIGGER, "- 语音唤醒", test_soundtrigger_start},
    {CASE_TEST_FINGERSOR, "- 指纹传感器", test_fingersor_start},
};

// Holds the same seven rows in the same order as suggestion_test_list, so change the two together.
// Both proximity rows carry one id, and an id selects one result slot, so they cannot hold
// separate verdicts.
const TestCase suggestion_result_list[kSuggestionResultRows] = {
    {CASE_TEST_TEL, "- 电话测试", test_tel_start},
    {CASE_TEST_OTG, "- OTG测试", test_otg_start},
    {CASE_TEST_ASENSOR_CALI, "- 加速度传感器校准", cali_asensor_start},
    {CASE_TEST_GSENSOR_CALI, "- 陀螺仪校准", cali_gsensor_start},
    {CASE_TEST_MSENSOR_CALI, "- 磁传感器校准", cali_msensor_start},
    {CASE_TEST_PROSENSOR_CALI, "- 距离传感器手动校准", cali_prosensor_start},
    {CASE_TEST_PROSENSOR_CALI, "- 距离传感器自动校准", cali_auto_prosensor_start},
};

// The case id is 0 in every row and is not consulted.
const TestCase info_menu_list[kInfoMenuRows] = {
    {0, "- RF CALI测试", test_cali_info},
    {0, "- 软件版本信息", test_version_show},
    {0, "- 手机信息测试", test_phone_info_show},
};

// The support table is consulted on each call, so the configuration has to be loaded first; main
// does this before it shows the root menu. The pointers lead into `list` itself, which must
// outlive their use, as the constant tables here do.
int collect_enabled_cases(const TestCase* list, int rows, const TestCase** out, int max) {
  int n = 0;
  // Testing n against max before each row keeps the write below inside `out`; with max 0 nothing
  // is written.
  for (int i = 0; i < rows && n < max; ++i) {
    // A position in `out` is not a row number in `list`: with OTG, row 1 of the suggestion list,
    // disabled and the rest on, out[1] points to list[2].
    if (case_enabled(list[i].id) != 0) out[n++] = &list[i];
  }
  // Entries of `out` from n on are left untouched, so callers must stop at this count. A count
  // equal to max may mean that further enabled rows did not fit.
  return n;
}
