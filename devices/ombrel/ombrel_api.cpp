#include "devices/ombrel/ombrel_api.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace ombrel {

namespace {

// The folder of the object that holds this code (this library, or a program
// it is linked into); empty when unknown.
std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The maker's libraries come from LARK_VL12_DIR when it is set, else from
// beside this library. The folder is found here rather than left to the
// loader's run path, which does not apply when dlopen is intercepted.
void* LoadModule(const char* file) {
  std::string dir;
  if (const char* env = std::getenv("LARK_VL12_DIR"); env && *env) {
    dir = env;
  } else {
    dir = OwnFolder();
  }
  const std::string path = dir.empty() ? std::string(file) : dir + "/" + file;
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void UnloadModule(void*& module) {
  if (module) dlclose(module);
  module = nullptr;
}

template <class F>
F Entry(void* module, const char* name) {
  return reinterpret_cast<F>(dlsym(module, name));
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

COmbrelAPI& TheOmbrelApi() {
  // Built on the first call, so the stand-in folders a host sets after loading apply.
  static COmbrelAPI api;
  return api;
}

COmbrelAPI::~COmbrelAPI() { Close(); }

bool COmbrelAPI::BindConverter() {
  converterModule_ = LoadModule(vl12::kConverterFile);
  if (!converterModule_) return false;
  open_ = Entry<vl12::ConverterOpenFn>(converterModule_, "Open");
  close_ = Entry<vl12::ConverterCloseFn>(converterModule_, "Close");
  write_ = Entry<vl12::ConverterWriteFn>(converterModule_, "Write");
  read_ = Entry<vl12::ConverterReadFn>(converterModule_, "Read");
  flush_ = Entry<vl12::ConverterFlushFn>(converterModule_, "Flush");
  isFinished_ = Entry<vl12::ConverterIsFinishedFn>(converterModule_, "IsFinished");
  return open_ && close_ && write_ && read_ && flush_ && isFinished_;
}

bool COmbrelAPI::BindController() {
  controllerModule_ = LoadModule(vl12::kControllerFile);
  if (!controllerModule_) return false;
  auto version = Entry<vl12::GetAPIVersionFn>(controllerModule_, "GetAPIVersion");
  const char* text = version ? version() : nullptr;
  // Five bytes with the terminator: a longer or shorter text is another version.
  if (!text || std::strcmp(text, vl12::kControllerVersion) != 0) return false;
  auto api = Entry<vl12::ControllerApiFn>(controllerModule_, "VL12ControllerAPI");
  controller_ = api ? api() : nullptr;
  return controller_ && controller_->Start();
}

void COmbrelAPI::Unbind() {
  if (controller_) controller_->Release();
  controller_ = nullptr;
  open_ = nullptr;
  close_ = nullptr;
  write_ = nullptr;
  read_ = nullptr;
  flush_ = nullptr;
  isFinished_ = nullptr;
  UnloadModule(controllerModule_);
  UnloadModule(converterModule_);
}

bool COmbrelAPI::Open(const char* name, bool flag) {
  Close();
  jobRunning_ = false;
  media_ = width_ = height_ = 0;
  if (!BindConverter() || !BindController()) {
    Unbind();
    return false;
  }
  slotLength_ = kSlotLength;
  if (!slot_.Prepare(0, slotLength_) || !usb_.Open(name, flag)) {
    Unbind();
    return false;
  }
  return true;
}

bool COmbrelAPI::Close() {
  if (jobRunning_) EndPrint(nullptr);
  jobRunning_ = false;  // a job that could not end cleanly does not outlive its converter
  Unbind();
  return usb_.Close();
}

bool COmbrelAPI::CheckConnection() {
  if (!controller_) return false;
  if (controller_->IsOpen()) return true;
  (sleep_ ? sleep_ : SleepMs)(kReconnectPauseMs);
  return controller_->Reconnect();
}

const char* COmbrelAPI::ReadText(int (vl12::IVL12Controller::*read)(char*, int)) {
  if (!ControllerOpen()) return nullptr;
  if (!(controller_->*read)(text_, kTextSize)) return nullptr;
  text_[kTextSize - 1] = '\0';  // whatever the controller wrote, the text ends in the buffer
  return text_;
}

const char* COmbrelAPI::GetDeviceID() {
  return ReadText(&vl12::IVL12Controller::ReadIdentification);
}

const char* COmbrelAPI::GetFirmwareVersion() {
  return ReadText(&vl12::IVL12Controller::ReadFirmwareVersion);
}

int COmbrelAPI::GetStatus() {
  if (!ControllerOpen()) return -1;
  media_ = controller_->MediaValue();
  int32_t size[2];
  if (controller_->WorkSize(size)) {
    width_ = size[0];
    height_ = size[1];
  }
  return controller_->Status() & 7;
}

bool COmbrelAPI::GetWorkBounds(WorkBounds* out) {
  int32_t size[2];
  if (!out || !ControllerOpen() || !controller_->WorkSize(size)) return false;
  *out = {0, 0, size[0], size[1]};
  return true;
}

int COmbrelAPI::Drain(win32::OVERLAPPED* overlapped) {
  int moved = 0;
  for (int n; (n = read_(block_, kBlockSize)) > 0;) {
    if (n > kBlockSize || !usb_.WriteBlock(block_, static_cast<uint32_t>(n), overlapped)) return -1;
    moved += n;
  }
  return moved;
}

int COmbrelAPI::Send(const void* data, int length, win32::OVERLAPPED* overlapped) {
  if (!write_ || !read_ || !ControllerOpen()) return -1;
  if (length < 0 || (length > 0 && !data)) return -1;
  const auto* p = static_cast<const uint8_t*>(data);
  for (int offset = 0; offset < length;) {
    const int portion = length - offset < kBlockSize ? length - offset : kBlockSize;
    for (int taken = 0; taken < portion;) {
      const int n = write_(p + offset + taken, portion - taken);
      if (n < 0 || n > portion - taken) return -1;
      taken += n;
      const int drained = Drain(overlapped);
      if (drained < 0) return -1;
      // A converter that neither takes nor gives anything would hold us forever.
      if (n == 0 && drained == 0) return -1;
    }
    offset += portion;
  }
  return length;
}

bool COmbrelAPI::BeginPrint() {
  GetStatus();
  if (jobRunning_) return true;
  if (!ControllerOpen() || !open_) return false;
  jobRunning_ = open_(media_, width_, height_) != 0;
  return jobRunning_;
}

bool COmbrelAPI::EndPrint(win32::OVERLAPPED* overlapped) {
  if (!jobRunning_) return true;
  if (!ControllerOpen() || !flush_ || !read_ || !close_ || !isFinished_) return false;
  flush_();
  bool ok = true;
  while (ok && !isFinished_()) {
    // One pass: read what there is; a pass that brings nothing while the
    // converter is not finished means it never will.
    const int moved = Drain(overlapped);
    ok = moved > 0 || (moved == 0 && isFinished_());
    if (moved == 0) break;
  }
  // The job ends either way: the converter is closed and a new one can start.
  close_();
  jobRunning_ = false;
  return ok;
}

}  // namespace ombrel
