// The data of system encodings: where this system's base encodings differ from the font model's
// tables, the character collections of the named CMaps, and what each code page stands for.
#include "editing/fonts/pde_sys_encoding_tables.h"

#include <cstring>

// WinAnsiEncoding shows its unused codes as bullets; MacRomanEncoding keeps 202 empty.
const PDEEncodingDifference kPDEWinAnsiDifferences[] = {
    {127, "bullet"}, {129, "bullet"}, {141, "bullet"}, {143, "bullet"}, {144, "bullet"},
    {157, "bullet"}, {160, "space"},  {173, "hyphen"}, {-1, nullptr}};
// A null name on a real code takes the glyph away, as for 202 and 240, so a reader has to stop at
// code -1 and not at the first null name.
const PDEEncodingDifference kPDEMacRomanDifferences[] = {
    {219, "currency"}, {202, nullptr}, {240, nullptr}, {-1, nullptr}};

namespace {

// One row holds up to eight CMap names that share a collection; shorter rows are padded with
// nulls, which the lookup skips.
struct NamedCMaps {
  const char* names[8];
  const char* ordering;
  ASInt32 supplement;
  ASInt16 unicode;
};

// The supplement belongs to the CMap and not to the ordering: H gives Japan1 with supplement 1,
// 90ms-RKSJ-H gives Japan1 with 2.
const NamedCMaps kNamedCMaps[] = {
    {{"H", "V", "83pv-RKSJ-H", "90pv-RKSJ-H", "Add-RKSJ-H", "Add-RKSJ-V", "EUC-H", "EUC-V"},
     "Japan1", 1, 0},
    {{"90ms-RKSJ-H", "90ms-RKSJ-V", "90msp-RKSJ-H", "90msp-RKSJ-V", "Ext-RKSJ-H", "Ext-RKSJ-V"},
     "Japan1", 2, 0},
    {{"UniJIS-UCS2-H", "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V"}, "Japan1", 4, 1},
    {{"UniJIS-UTF16-H", "UniJIS-UTF16-V"}, "Japan1", 5, 1},
    {{"GB-EUC-H", "GB-EUC-V", "GBpc-EUC-H", "GBpc-EUC-V"}, "GB1", 0, 0},
    {{"GBK-EUC-H", "GBK-EUC-V", "GBKp-EUC-H", "GBKp-EUC-V"}, "GB1", 2, 0},
    {{"GBK2K-H", "GBK2K-V"}, "GB1", 4, 0},
    {{"UniGB-UCS2-H", "UniGB-UCS2-V", "UniGB-UTF16-H", "UniGB-UTF16-V"}, "GB1", 4, 1},
    {{"B5pc-H", "B5pc-V", "ETen-B5-H", "ETen-B5-V", "ETenms-B5-H", "ETenms-B5-V", "CNS-EUC-H",
      "CNS-EUC-V"},
     "CNS1", 0, 0},
    {{"HKscs-B5-H", "HKscs-B5-V"}, "CNS1", 4, 0},
    {{"UniCNS-UCS2-H", "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V"}, "CNS1", 4, 1},
    {{"KSC-EUC-H", "KSC-EUC-V", "KSCpc-EUC-H"}, "Korea1", 0, 0},
    {{"KSCms-UHC-H", "KSCms-UHC-V", "KSCms-UHC-HW-H", "KSCms-UHC-HW-V"}, "Korea1", 1, 0},
    {{"UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V"}, "Korea1", 1, 1},
    {{"Identity-H", "Identity-V"}, "Identity", 0, 0},
};

}  // namespace

// Names are compared exactly, case included. The output is reset first, so a null or unknown name
// leaves a null ordering and supplement -1 beside the false result; UniGB-UCS2-V gives GB1, 4 and
// unicode 1.
bool PDENamedCMapCollection(const char* name, PDECMapCollection* out) {
  *out = PDECMapCollection{nullptr, -1, 0};
  if (!name) return false;
  for (const NamedCMaps& row : kNamedCMaps)
    for (const char* n : row.names)
      if (n && std::strcmp(n, name) == 0) {
        *out = PDECMapCollection{row.ordering, row.supplement, row.unicode};
        return true;
      }
  return false;
}

// Two numbers for the same script share a case: 932 and -9999 both give Japan1 with supplement 2.
// Kinds without a collection carry a null ordering, so test the kind before using it.
PDECodePageEntry PDECodePageLookup(ASInt32 codePage) {
  switch (codePage) {
    case 932:
    case -9999:
      return {PDECodePageEntry::kCollection, "Japan1", 2};
    case 936:
    case -9998:
      return {PDECodePageEntry::kCollection, "GB1", 2};
    case 949:
    case -9997:
      return {PDECodePageEntry::kCollection, "Korea1", 1};
    case 950:
    case -9996:
      return {PDECodePageEntry::kCollection, "CNS1", 0};
    case 874:
    case 1250:
    case 1251:
      return {PDECodePageEntry::kCIDOnly, nullptr, -1};
    case 1252:
      return {PDECodePageEntry::kWinAnsi, nullptr, -1};
    case -10000:
      return {PDECodePageEntry::kMacRomanEuro, nullptr, -1};
    case 99999:
    case -999:
      return {PDECodePageEntry::kEmptySimple, nullptr, -1};
    default:
      // The ranges start just past cases handled above: 1252 and -9996 have answers of their own,
      // so 1253 and -9995 are the first codes of each range.
      if ((codePage >= 1253 && codePage <= 1258) || (codePage >= -9995 && codePage <= -9983))
        return {PDECodePageEntry::kCIDOnly, nullptr, -1};
      return {PDECodePageEntry::kNothing, nullptr, -1};
  }
}
