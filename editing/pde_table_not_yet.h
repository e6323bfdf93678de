// Table entries of operations that are not built yet: each raises 0x40000001 until the capability
// that owns it replaces it with the operation.
#pragma once

[[noreturn]] void PDEContentEnumResourceNames();
[[noreturn]] void PDEFontGetSysFontEntry();
[[noreturn]] void PDECopyResourcesInto();
[[noreturn]] void PDEPlaceSetTag();
[[noreturn]] void PDEPlaceSetDict();
[[noreturn]] void PDEFontWriteWidthsChecked();
[[noreturn]] void PDEFontGetEngineEncodingRef();
[[noreturn]] void PDEFontReleaseEncodingHandle();
