// Shared by XObject painting and form execution: XObject bounds and the OPI group's entry.
#pragma once

#include "cos/cos.h"
#include "frame/binder/pos_interfaces.h"
#include "support/core/as_fixed.h"

class Form;
struct IPMachine;

constexpr ASErrorCode kIPErrBadOPI = 0x20070019;
// A form already running in the machine's chain of contexts.
constexpr ASErrorCode kIPErrRecursiveForm = 0x2007000F;

// The POS form of an OPI dictionary's 1.3 entry (key "OPI_13"), else of its 2.0 entry
// ("OPI_20"); raises 0x20070019 when it has neither.
Tessel_NT_MT::CPOSObject IPOPIGroupValue(CosObj opi, const char** key);
// Opens the port's group of an image or form XObject: GroupType kind, with the marked-content
// group flag OC (the membership's POS form), with the metadata flag the object's Metadata.
void IPOpenXObjectGroup(IPMachine& m, const char* kind, CosObj object, CosObj membership);
// Opens an OPI group with the entry IPOPIGroupValue made.
void IPOpenOPIGroup(IPMachine& m, const char* key, Tessel_NT_MT::CPOSObject& value);
