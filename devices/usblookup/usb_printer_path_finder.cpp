/*
 * Turns a printer queue's name into the path of the USB device behind it. The spooler supplies the
 * queue's driver and port, which pick out a USBPRINT instance in the registry; that instance leads
 * to the device's key under USB, whose SymbolicName normally gives an interface class, and an
 * entry of that class gives the path. NtChain and Chain9x walk this route for two key layouts and
 * differ in how they get from the instance to the device. The steps build on each other, so a
 * failed one ends the lookup, and the caller's path is filled only on success.
 */
#include "devices/usblookup/usb_printer_path_finder.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_spooler.h"

namespace devices {

namespace {

using namespace win32;

// Limits both key names and text values: a longer name is skipped, a longer value counts as
// unreadable.
constexpr uint32_t kNameSize = 256;

// An open registry key, closed on scope exit.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  // Call it once per object: a second success would overwrite key_, and the destructor closes only
  // the handle it finds there.
  bool Open(HKEY parent, const std::string& sub) {
    return parent && RegOpenKeyExA(parent, sub.c_str(), 0, KEY_READ, &key_) == 0;
  }
  bool OpenMachine(const char* path) { return Open(HKEY_LOCAL_MACHINE, path); }
  HKEY get() const { return key_; }

  // Subkey names in enumeration order; names that do not fit are skipped.
  std::vector<std::string> Subkeys() const {
    std::vector<std::string> out;
    char name[kNameSize];
    for (DWORD i = 0;; ++i) {
      // Set again each round because the call replaces the buffer size with the length of the
      // name.
      DWORD len = kNameSize;
      LONG rc = RegEnumKeyExA(key_, i, name, &len);
      if (rc == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
      // An oversized name just moves on to the next index. Other errors end the list, so callers
      // get the names collected up to then.
      if (rc == 0)
        out.emplace_back(name, len);
      else if (rc != static_cast<LONG>(ERROR_MORE_DATA))
        break;
    }
    return out;
  }

  bool ReadText(const char* value, std::string* out) const {
    char buf[kNameSize];
    DWORD size = kNameSize, type = 0;
    if (RegQueryValueExA(key_, value, &type, reinterpret_cast<uint8_t*>(buf), &size) != 0)
      return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // A stored string need not be terminated, so the scan stops at the size returned.
    out->assign(buf, strnlen(buf, size));
    return true;
  }

 private:
  HKEY key_ = nullptr;
};

std::string Upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Step 1 of both chains: the USBPRINT instance whose name holds the port and
// whose description is the driver. Returns false when a key cannot be opened
// or nothing matches.
bool FindPrintInstance(const char* root, const std::string& driver, const std::string& port,
                       std::string* instance) {
  // An empty port is contained in any name and would match the first instance with the right
  // driver.
  if (port.empty()) return false;
  RegKey usbprint;
  if (!usbprint.OpenMachine(root)) return false;
  for (const auto& model : usbprint.Subkeys()) {
    RegKey modelKey;
    if (!modelKey.Open(usbprint.get(), model)) return false;
    for (const auto& inst : modelKey.Subkeys()) {
      RegKey instKey;
      // A key that cannot be opened ends the whole search, while an instance without a description
      // is merely passed over.
      if (!instKey.Open(modelKey.get(), inst)) return false;
      std::string desc;
      if (!instKey.ReadText("DeviceDesc", &desc)) continue;
      // The port only has to occur in the name, as USB001 does in 7&2f3a&0&USB001; the description
      // must equal the driver apart from case.
      if (Contains(inst, port) && SameText(desc, driver)) {
        *instance = inst;
        return true;
      }
    }
  }
  return false;
}

std::string UsbInterfaceClassText() {
  // The USB device interface class, A5DCBF10-6530-11D2-901F-00C04FB951ED.
  const unsigned long d1 = 0xA5DCBF10;
  const unsigned d2 = 0x6530, d3 = 0x11D2;
  const unsigned char d4[8] = {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED};
  char buf[64];
  // Zero padding keeps the groups at 8, 4, 4, 4 and 12 digits. The 38 characters and terminator
  // fit the buffer, and the lower-case digits do no harm since class names are compared without
  // case.
  std::snprintf(buf, sizeof buf, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", d1, d2, d3,
                d4[0], d4[1], d4[2], d4[3], d4[4], d4[5], d4[6], d4[7]);
  return buf;
}

// Opens the subkey of classes whose name equals the interface class.
bool OpenClassKey(const std::string& interfaceClass, RegKey* classKey) {
  RegKey classes;
  if (!classes.OpenMachine("SYSTEM\\CurrentControlSet\\Control\\DeviceClasses")) return false;
  // The key is opened by its enumerated name; classes itself closes on return, while the opened
  // class key stays with the caller's object.
  for (const auto& c : classes.Subkeys())
    if (SameText(c, interfaceClass)) return classKey->Open(classes.get(), c);
  return false;
}

// A device path from an interface key name: "##?#..." becomes "\\?\...".
bool PathFromKeyName(const std::string& name, std::string* path) {
  // Index 3 is written below, so four characters are needed. "##?#USB#a" becomes "\\?\USB#a".
  if (name.size() < 4) return false;
  *path = name;
  (*path)[0] = (*path)[1] = (*path)[3] = '\\';
  return true;
}

// Links the instance to its device through ParentIdPrefix, takes the interface class from the
// device's parameters, then looks in that class for an entry naming the same device.
bool NtChain(const std::string& driver, const std::string& port, std::string* path) {
  std::string instance;
  if (!FindPrintInstance("SYSTEM\\CurrentControlSet\\Enum\\USBPRINT", driver, port, &instance))
    return false;
  // Keeps the unsigned subtraction below from wrapping round.
  if (instance.size() < port.size() + 1) return false;
  // Drops the port and the separator before it, taking them to be the end of the name:
  // 7&2f3a&0&USB001 is 15 characters, less 7 leaves 7&2f3a&0.
  std::string parentPrefix = instance.substr(0, instance.size() - (port.size() + 1));

  RegKey usb;
  if (!usb.OpenMachine("SYSTEM\\CurrentControlSet\\Enum\\USB")) return false;
  std::string vidPid, device, interfaceClass;
  bool found = false;
  for (const auto& vp : usb.Subkeys()) {
    RegKey vpKey;
    if (!vpKey.Open(usb.get(), vp)) return false;
    for (const auto& dev : vpKey.Subkeys()) {
      RegKey devKey;
      if (!devKey.Open(vpKey.get(), dev)) return false;
      std::string prefix;
      // A device without the value is not an error; its empty prefix simply fails to match a
      // non-empty one.
      if (!devKey.ReadText("ParentIdPrefix", &prefix)) prefix.clear();
      if (!SameText(prefix, parentPrefix)) continue;
      RegKey params;
      // The device is settled at this point, so a missing parameters key fails the lookup instead
      // of continuing with other devices.
      if (!params.Open(devKey.get(), "Device Parameters")) return false;
      std::string symbolic;
      if (params.ReadText("SymbolicName", &symbolic)) {
        size_t brace = symbolic.find('{');
        if (brace == std::string::npos) return false;
        interfaceClass = symbolic.substr(brace);
      } else {
        interfaceClass = UsbInterfaceClassText();
      }
      vidPid = vp;
      device = dev;
      found = true;
      break;
    }
    // The break above leaves only the inner loop.
    if (found) break;
  }
  if (!found) return false;

  RegKey classKey;
  if (!OpenClassKey(interfaceClass, &classKey)) return false;
  // The enclosing # signs force a whole-part match, so device SN12 does not match an entry for
  // SN123. Upper case on both sides makes the comparison ignore case.
  const std::string needVp = Upper(vidPid), needDev = Upper("#" + device + "#"),
                    needClass = Upper(interfaceClass);
  for (const auto& entry : classKey.Subkeys()) {
    std::string up = Upper(entry);
    if (!Contains(up, needVp) || !Contains(up, needDev) || !Contains(up, needClass)) continue;
    RegKey entryKey, hash;
    if (!entryKey.Open(classKey.get(), entry) || !hash.Open(entryKey.get(), "#")) return false;
    // The first matching entry decides. ReadText leaves path alone when it fails, so the fallback
    // builds it from the key name.
    if (hash.ReadText("SymbolicLink", path)) return true;
    return PathFromKeyName(entry, path);
  }
  return false;
}

// Here the instance name itself contains the device's key, so no ParentIdPrefix is needed. There
// is also no default class: without a usable SymbolicName the lookup fails.
bool Chain9x(const std::string& driver, const std::string& port, std::string* path) {
  std::string instance;
  if (!FindPrintInstance("Enum\\USBPRINT", driver, port, &instance)) return false;
  // Upper-casing keeps the length, so the position found is valid in the original name too.
  size_t vid = Upper(instance).find("VID");
  if (vid == std::string::npos || instance.size() < vid + 18) return false;
  // VID_0B4D&PID_110A is 17 characters and one separator follows. From
  // VID_0B4D&PID_110A&SN123&USB001 the rest is SN123&USB001.
  std::string vidPid = instance.substr(vid, 17), rest = instance.substr(vid + 18);

  RegKey dev;
  if (!dev.OpenMachine(("Enum\\USB\\" + vidPid + "\\" + rest).c_str())) return false;
  std::string symbolic;
  if (!dev.ReadText("SymbolicName", &symbolic)) return false;
  const std::string lead = "\\DosDevices\\";
  size_t hash = symbolic.find('#', lead.size());
  if (symbolic.size() < lead.size() || !SameText(symbolic.substr(0, lead.size()), lead) ||
      hash == std::string::npos)
    return false;
  std::string devicePart = symbolic.substr(lead.size(), hash - lead.size());
  std::string classPart = symbolic.substr(hash + 1);

  RegKey classKey;
  if (!OpenClassKey(classPart, &classKey)) return false;
  for (const auto& entry : classKey.Subkeys()) {
    if (!Contains(entry, devicePart) || !Contains(entry, classPart)) continue;
    RegKey entryKey, hashKey;
    if (!entryKey.Open(classKey.get(), entry) || !hashKey.Open(entryKey.get(), "#")) return false;
    // Unlike NtChain, this has no fallback to the key name: without the link value the lookup
    // fails.
    return hashKey.ReadText("SymbolicLink", path);
  }
  return false;
}

}  // namespace

bool UsbPrinterPathFinder::ReadQueueDriverAndPort(const char* queueName, std::string* driver,
                                                  std::string* port) {
  HPRINTER printer = nullptr;
  if (!OpenPrinterA(queueName ? queueName : "", &printer, nullptr)) return false;
  DWORD needed = 0;
  // Called without a buffer just to learn the size; it is expected to fail, so its result is
  // ignored and needed is tested instead.
  GetPrinterA(printer, 2, nullptr, 0, &needed);
  // Never smaller than the structure itself, so its fields lie inside the buffer.
  std::vector<uint8_t> buf(std::max<DWORD>(needed, sizeof(PRINTER_INFO_2A)));
  bool ok =
      needed > 0 && GetPrinterA(printer, 2, buf.data(), static_cast<DWORD>(buf.size()), &needed);
  // Closed before the result is tested, so the failure path releases the printer as well.
  ClosePrinter(printer);
  if (!ok) return false;
  // The buffer holds the structure and the strings it points to, so both are copied out before it
  // is freed; a null pointer becomes an empty string.
  const auto* info = reinterpret_cast<const PRINTER_INFO_2A*>(buf.data());
  *driver = info->pDriverName ? info->pDriverName : "";
  *port = info->pPortName ? info->pPortName : "";
  return true;
}

bool UsbPrinterPathFinder::FindDevicePath(const char* queueName, std::string* path) {
  // The stand-in platform is of the NT family.
  return FindDevicePath(Platform::kNt, queueName, path);
}

bool UsbPrinterPathFinder::FindDevicePath(Platform platform, const char* queueName,
                                          std::string* path) {
  path->clear();
  // The chains write to found, so a partial result cannot reach the caller.
  std::string driver, port, found;
  if (!ReadQueueDriverAndPort(queueName, &driver, &port)) return false;
  bool ok =
      platform == Platform::kNt ? NtChain(driver, port, &found) : Chain9x(driver, port, &found);
  if (ok) *path = found;
  return ok;
}

}  // namespace devices
