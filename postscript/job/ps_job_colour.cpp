// The job's colour profiles: ICC files named by the parameters become the thread's working spaces
// for the duration of the job.
#include "postscript/job/ps_job_colour.h"

#include <memory>

#include "document/pd_utils.h"
#include "frame/colour/colour_settings.h"
#include "frame/colour/colour_state.h"
#include "frame/core/core_globals.h"
#include "frame/hueko/hueko_binding.h"
#include "support/core/as_errors.h"
#include "support/files/as_files.h"

namespace {

// Profile files are read whole into memory, made into Hueko profiles and wrapped as colour spaces.
// PSJobSetUpProfiles puts these into three core slots, indexed 0 for RGB, 1 for CMYK and 2 for
// gray, and hands the output space back through the caller's reference. PSJobApplyDocumentProfile
// can then replace that output space with one from the document. The slots are state outside this
// code, so PSJobResetProfiles must run at the end of the job, also after a failed set-up.
constexpr ASErrorCode kBadProfile = 0x40000001;
// Profiles larger than this are not colour profiles a job can use.
constexpr ASFilePos64 kLargestProfile = 64 * 1024 * 1024;

// An unlisted space gives 0, which fails every nonzero requirement but passes when the caller
// requires 0, as the output profile does.
ASInt32 ComponentsOf(uint32_t space) {
  switch (space) {
    case 0x47524159:  // 'GRAY'
      return 1;
    case 0x52474220:  // 'RGB '
    case 0x4C616220:  // 'Lab '
      return 3;
    case 0x434D594B:  // 'CMYK'
      return 4;
    default:
      return 0;
  }
}

struct PathHolder {
  ASPathName path = nullptr;
  ~PathHolder() {
    if (path) ASFileSysReleasePathName(nullptr, path);
  }
};
struct FileHolder {
  ASFile file = nullptr;
  ~FileHolder() {
    if (file) ASFileClose(file);
  }
};
struct BlockHolder {
  void* block = nullptr;
  ~BlockHolder() { ASFree(block); }
};

// Reads the profile file at a device-independent path whole; raises 0x40000001 when it cannot.
CHuekoProfile ReadProfile(const char* diPath) {
  // Declared before the file holder, so on leaving the scope the file is closed first and its path
  // name released after it.
  PathHolder path;
  path.path = ASFileSysPathFromDIPath(nullptr, diPath, nullptr);
  FileHolder file;
  if (!path.path || ASFileSysOpenFile(nullptr, path.path, kASFileModeRead, &file.file) != 0 ||
      !file.file)
    ASRaise(kBadProfile);
  const ASFilePos64 size = ASFileGetEOF(file.file);
  // This check must precede the allocation and the casts below: at most 67108864 bytes fits both
  // the signed 32-bit read count and the unsigned profile size.
  if (size <= 0 || size > kLargestProfile) ASRaise(kBadProfile);
  BlockHolder data;
  data.block = ASMallocOrRaise(static_cast<ASSize>(size));
  if (ASFileRead(file.file, data.block, static_cast<ASInt32>(size)) != size) ASRaise(kBadProfile);
  if (!HuekoEngineAvailable()) ASRaise(kBadProfile);
  HuekoProfileRef made = 0;
  if (HuekoProc<Hueko_MakeBufferProfileProc2>(kHuekoMakeBufferProfile)(
          &made, data.block, static_cast<uint32_t>(size)) != 0 ||
      made == 0)
    ASRaise(kBadProfile);
  return CHuekoProfile(made);
}

}  // namespace

CTesselContainerRef PSJobProfileSpace(const char* diPath, ASInt32 intent,
                                      ASInt32 requiredComponents) {
  CHuekoProfile profile = ReadProfile(diPath);
  uint32_t space = 0;
  if (HuekoProc<Hueko_ProfileColorSpaceProc2>(kHuekoProfileColorSpace)(profile.Get(), &space) != 0)
    ASRaise(kBadProfile);
  const ASInt32 components = ComponentsOf(space);
  if (requiredComponents != 0 && components != requiredComponents) ASRaise(kBadProfile);
  // Intents 0 to 3 are passed on as they are; any other, such as -1 or 4, takes the core's current
  // option value instead.
  const intptr_t option = intent >= 0 && intent <= 3 ? intent : CoreGetProfileOptionValue();
  CTesselContainerRef made = GrafonColorSpaceFromHuekoProfile(profile, option);
  if (made.Empty()) ASRaise(kBadProfile);
  return made;
}

void PSJobSetUpProfiles(const PDPrintParams& params, CTesselContainerRef* outputSpace) {
  const char* paths[3] = {params.rgbProfilePath, params.cmykProfilePath, params.grayProfilePath};
  static constexpr ASInt32 kComponents[3] = {3, 4, 1};
  // The index i ties together path, component count, intent and core slot, so the arrays must keep
  // one order. An empty path leaves its slot untouched. If the CMYK profile raises at i = 1, the
  // RGB slot is already set and stays so until the reset.
  for (ASInt32 i = 0; i < 3; ++i) {
    if (paths[i][0] == '\0') continue;
    CoreSetPrintOverrideSpace(i,
                              PSJobProfileSpace(paths[i], params.profileIntent[i], kComponents[i]));
  }
  if (params.outputProfilePath[0] != '\0')
    *outputSpace = PSJobProfileSpace(params.outputProfilePath, params.profileIntent[3], 0);
  for (ASInt32 i = 0; i < 3; ++i) CoreSetPrintAsDevice(i, params.colorFlags[i] ? 1 : 0);
}

void PSJobApplyDocumentProfile(PDDoc doc, const PDPrintParams& params,
                               CTesselContainerRef* outputSpace) {
  if (!params.useDocumentProfile) return;
  CHuekoProfile profile = PDDocGetOutputIntentProfile(doc);
  // Without an output intent the space chosen earlier from the parameters stays in force.
  if (!profile.Get()) return;
  const ASInt32 intent = params.profileIntent[3];
  CTesselContainerRef space = GrafonColorSpaceFromHuekoProfile(
      profile, intent >= 0 && intent <= 3 ? intent : CoreGetProfileOptionValue());
  if (space.Empty()) ASRaise(kBadProfile);
  *outputSpace = space;
}

void PSJobResetProfiles(CTesselContainerRef* outputSpace) {
  for (ASInt32 i = 0; i < 3; ++i) {
    CoreSetPrintOverrideSpace(i, CTesselContainerRef());
    CoreSetPrintAsDevice(i, 0);
  }
  // The caller may pass null when it holds no output space; the core slots are cleared either way.
  if (outputSpace) outputSpace->Release();
}
