// The exports of libcalder.so, the remote-control library of TQ and TQPRO
// cutters. Texts returned are owned by the library and stay valid until the
// next call of GetDeviceID or GetFirmwareVersion.
#pragma once

#include <cstdint>

#include "devices/calder/device_operations.h"

extern "C" {
const char* GetAPIVersion();
uint8_t Open(const char* name, int flag);
uint8_t Close();
uint8_t CheckConnection();
const char* GetDeviceID();
const char* GetFirmwareVersion();
uint8_t GetWorkBounds(calder::WorkBounds* out);
uint8_t GetWorkSize(int32_t* width, int32_t* height);
int GetStatus();
int Send(const void* data, int length, void* ignored);
int GetPenForce();
int GetMoveSpeed();
int GetJumpSpeed();
int GetCutterOffset();
int GetCutQuality();
int GetCurrentPenForce();
int GetCurrentMoveSpeed();
int GetCurrentJumpSpeed();
int GetCurrentCutterOffset();
int GetCurrentCutQuality();
int GetEnablePerforation();
int GetPerforationHalfLength();
int GetPerforationHalfForce();
int GetPerforationDeepLength();
int GetCurrentEnablePerforation();
int GetCurrentPerforationHalfLength();
int GetCurrentPerforationHalfForce();
int GetCurrentPerforationDeepLength();
int GetCropmarkType();
uint8_t OpenSimulator(const char* name, uint32_t window);
uint8_t OutputFile(const char* path, const char* documentName);
int GetOverlapCutCount();
// The API object (calder::RemoteControlApi) itself; its virtual slots are these exports in order.
void* Fennel();
}
