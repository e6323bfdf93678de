// The colour engine's interface tables, its availability and the profile handle class.
#include "frame/hueko/hueko_binding.h"

#include <atomic>

namespace {

// Binds the colour engine's two interface tables on first use, remembers whether the main one
// resolved, and wraps engine profile handles in a class that counts references. Profile code asks
// HuekoEngineAvailable first and then calls a slot through HuekoProc, which does not check by
// itself. The row position in this table is the slot number, so it must agree with HuekoSlot:
// MakeProfileList is row 7, ReferenceProfile row 26 and UnReferenceProfile row 27. Inserting or
// moving a row would make later slots call the wrong member.
const TesselMemberName kHuekoMembers[kHuekoMemberCount] = {
    {"DefaultCallbacks", "Hueko_DefaultCallbacksProc2"},
    {"Initialize", "Hueko_InitializeProc2"},
    {"Terminate", "Hueko_TerminateProc2"},
    {"GetOption", "Hueko_GetOptionProc2"},
    {"SetOption", "Hueko_SetOptionProc2"},
    {"PurgeCaches", "Hueko_PurgeCachesProc2"},
    {"BuildDatabase", "Hueko_BuildDatabaseProc2"},
    {"MakeProfileList", "Hueko_MakeProfileListProc2"},
    {"ReferenceProfileList", "Hueko_ReferenceProfileListProc2"},
    {"UnReferenceProfileList", "Hueko_UnReferenceProfileListProc2"},
    {"ProfileListCount", "Hueko_ProfileListCountProc2"},
    {"ProfileListItemDescription", "Hueko_ProfileListItemDescriptionProc2"},
    {"ProfileListItemCode", "Hueko_ProfileListItemCodeProc2"},
    {"ProfileFromDescription", "Hueko_ProfileFromDescriptionProc2"},
    {"ProfileFromCode", "Hueko_ProfileFromCodeProc2"},
    {"OutputToInputCode", "Hueko_OutputToInputCodeProc2"},
    {"EngineCount", "Hueko_EngineCountProc2"},
    {"EngineInfo", "Hueko_EngineInfoProc2"},
    {"SetEngine", "Hueko_SetEngineProc2"},
    {"ProfilesMatch", "Hueko_ProfilesMatchProc2"},
    {"QueryProfile", "Hueko_QueryProfileProc2"},
    {"MonitorProfile", "Hueko_MonitorProfileProc2"},
    {"MainMonitorProfile", "Hueko_MainMonitorProfileProc2"},
    {"MakeBufferProfile", "Hueko_MakeBufferProfileProc2"},
    {"MakeRAMProfile", "Hueko_MakeRAMProfileProc2"},
    {"MakeROMProfile", "Hueko_MakeROMProfileProc2"},
    {"ReferenceProfile", "Hueko_ReferenceProfileProc2"},
    {"UnReferenceProfile", "Hueko_UnReferenceProfileProc2"},
    {"ProfileSize", "Hueko_ProfileSizeProc2"},
    {"ProfileData", "Hueko_ProfileDataProc2"},
    {"ProfileInputCapable", "Hueko_ProfileInputCapableProc2"},
    {"ProfileOutputCapable", "Hueko_ProfileOutputCapableProc2"},
    {"ProfileColorSpace", "Hueko_ProfileColorSpaceProc2"},
    {"ProfileIntent", "Hueko_ProfileIntentProc2"},
    {"SetProfileIntent", "Hueko_SetProfileIntentProc2"},
    {"ProfileDescription", "Hueko_ProfileDescriptionProc2"},
    {"ProfilesEqual", "Hueko_ProfilesEqualProc2"},
    {"ProfileFileName", "Hueko_ProfileFileNameProc2"},
    {"ProfileCopyright", "Hueko_ProfileCopyrightProc2"},
    {"ProfileHeader", "Hueko_ProfileHeaderProc2"},
    {"ProfileTagInfo", "Hueko_ProfileTagInfoProc2"},
    {"ProfileCopyData", "Hueko_ProfileCopyDataProc2"},
    {"SetProfileTag", "Hueko_SetProfileTagProc2"},
    {"MakeString", "Hueko_MakeStringProc2"},
    {"ReferenceString", "Hueko_ReferenceStringProc2"},
    {"UnReferenceString", "Hueko_UnReferenceStringProc2"},
    {"StringASCII", "Hueko_StringASCIIProc2"},
    {"StringUnicode", "Hueko_StringUnicodeProc2"},
    {"MakeColorTransform", "Hueko_MakeColorTransformProc2"},
    {"MakeGamutTest", "Hueko_MakeGamutTestProc2"},
    {"ReferenceTransform", "Hueko_ReferenceTransformProc2"},
    {"UnReferenceTransform", "Hueko_UnReferenceTransformProc2"},
    {"LoadTransform", "Hueko_LoadTransformProc2"},
    {"UnloadTransform", "Hueko_UnloadTransformProc2"},
    {"TransformColorSpaces", "Hueko_TransformColorSpacesProc2"},
    {"TransformComponents", "Hueko_TransformComponentsProc2"},
    {"ApplyTransform", "Hueko_ApplyTransformProc2"},
    {"ApplyGeneral", "Hueko_ApplyGeneralProc2"},
    {"ConcatTransforms", "Hueko_ConcatTransformsProc2"},
    {"MergeTransforms", "Hueko_MergeTransformsProc2"},
    {"OptimizeTransform", "Hueko_OptimizeTransformProc2"},
    {"MakeCompressXYZ", "Hueko_MakeCompressXYZProc2"},
    {"MakeExtractChannel", "Hueko_MakeExtractChannelProc2"},
    {"MakeSubsetChannels", "Hueko_MakeSubsetChannelsProc2"},
    {"MakeSpotMixerXYZ", "Hueko_MakeSpotMixerXYZProc2"},
    {"MakeAlphaMixerXYZ", "Hueko_MakeAlphaMixerXYZProc2"},
    {"MakeCheckerMixerXYZ", "Hueko_MakeCheckerMixerXYZProc2"},
    {"MakeNOPTransform", "Hueko_MakeNOPTransformProc2"},
    {"MakeTableTransform", "Hueko_MakeTableTransformProc2"},
    {"MakeCalRGB", "Hueko_MakeCalRGBProc2"},
    {"ExtractCalRGB", "Hueko_ExtractCalRGBProc2"},
    {"MakeSimpleRGB", "Hueko_MakeSimpleRGBProc2"},
    {"ExtractSimpleRGB", "Hueko_ExtractSimpleRGBProc2"},
    {"MakeCalGray", "Hueko_MakeCalGrayProc2"},
    {"ExtractCalGray", "Hueko_ExtractCalGrayProc2"},
    {"MakeCalBlack", "Hueko_MakeCalBlackProc2"},
    {"ExtractCalBlack", "Hueko_ExtractCalBlackProc2"},
    {"MakeCalLab", "Hueko_MakeCalLabProc2"},
    {"ExtractCalLab", "Hueko_ExtractCalLabProc2"},
    {"MakeCalCMYK", "Hueko_MakeCalCMYKProc2"},
    {"MakeCallbackCMYK", "Hueko_MakeCallbackCMYKProc2"},
    {"MakeCalCSA", "Hueko_MakeCalCSAProc2"},
    {"ExtractCSA", "Hueko_ExtractCSAProc2"},
    {"ExtractCRD", "Hueko_ExtractCRDProc2"},
    {"MakeSettings", "Hueko_MakeSettingsProc2"},
    {"ReferenceSettings", "Hueko_ReferenceSettingsProc2"},
    {"UnReferenceSettings", "Hueko_UnReferenceSettingsProc2"},
    {"GetSettingsProfile", "Hueko_GetSettingsProfileProc2"},
    {"SetSettingsProfile", "Hueko_SetSettingsProfileProc2"},
    {"GetSettingsString", "Hueko_GetSettingsStringProc2"},
    {"SetSettingsString", "Hueko_SetSettingsStringProc2"},
    {"GetSettingsUnsigned32", "Hueko_GetSettingsUnsigned32Proc2"},
    {"SetSettingsUnsigned32", "Hueko_SetSettingsUnsigned32Proc2"},
    {"LoadSettings", "Hueko_LoadSettingsProc2"},
    {"SaveSettings", "Hueko_SaveSettingsProc2"},
    {"MakePresetList", "Hueko_MakePresetListProc2"},
    {"ReferencePresetList", "Hueko_ReferencePresetListProc2"},
    {"UnReferencePresetList", "Hueko_UnReferencePresetListProc2"},
    {"PresetListCount", "Hueko_PresetListCountProc2"},
    {"PresetListItemFile", "Hueko_PresetListItemFileProc2"},
    {"PresetFileToName", "Hueko_PresetFileToNameProc2"},
    {"PresetDirectory", "Hueko_PresetDirectoryProc2"},
    {"GetHuekoGlobals", "Hueko_GetHuekoGlobalsProc2"},
    {"MakeNullWhiteXYZ", "Hueko_MakeNullWhiteXYZProc2"},
    {"MakeTintMixerXYZ", "Hueko_MakeTintMixerXYZProc2"},
    {"ProfilesEquivalent", "Hueko_ProfilesEquivalentProc2"},
    {"SetProfileHeader", "Hueko_SetProfileHeaderProc2"},
    {"StringLocalized", "Hueko_StringLocalizedProc2"},
    {"FindDirectory", "Hueko_FindDirectoryProc2"},
    {"QueryTransform", "Hueko_QueryTransformProc2"},
    {"ProfileID", "Hueko_ProfileIDProc2"},
    {"ProfileFromID", "Hueko_ProfileFromIDProc2"},
    {"RestrictJPEG2000", "Hueko_RestrictJPEG2000Proc2"},
    {"RestrictV2Profile", "Hueko_RestrictV2ProfileProc2"},
    {"ProfileFromJPXLabParams", "Hueko_ProfileFromJPXLabParamsProc2"},
    {"ProfileColorants", "Hueko_ProfileColorantsProc2"},
    {"RegisterApplication", "Hueko_RegisterApplicationProc"},
    {"UnRegisterApplication", "Hueko_UnRegisterApplicationProc"},
    {"GetCentralConfigState", "Hueko_GetCentralConfigStateProc"},
    {"SetColorWorkflow", "Hueko_SetColorWorkflowProc"},
    {"GetColorWorkflow", "Hueko_GetColorWorkflowProc"},
    {"ApplicationCount", "Hueko_ApplicationCountProc"},
};

// Positions are slot numbers here as well. The array size is fixed by the count in the header: an
// extra row fails to compile, but a missing one compiles and leaves an entry with null names.
const TesselMemberName kConverterMembers[kHuekoConverterMemberCount] = {
    {"NewColorSpaceConverter", "HuekoNewBitDepthConverterColorSpaceProc"},
    {"NewProfileConverter", "HuekoNewBitDepthConverterProfileProc"},
    {"Convert", "HuekoBitDepthConverterConvertProc"},
};

// Storage that the lazy getters below fill, one table for each interface. Its size comes from the
// same constant as the name list, so the two stay in step.
TesselInterfaceTable<kHuekoMemberCount> gHueko;
TesselInterfaceTable<kHuekoConverterMemberCount> gConverter;
// Null means either not asked yet or not found at the last attempt; both lead to another attempt.
// A table pointer here is a lasting yes.
std::atomic<TesselProcs> gEngine{nullptr};

}  // namespace

// Maps a colour-settings kind to the code that FromSettings takes. Kinds 0, 1 and 2 are known; 3
// or -1, for example, gives 0xFFFFFFFF. FromSettings passes on whatever code it gets, so callers
// have to test for that value themselves.
uint32_t HuekoWorkingSpaceCode(int32_t kind) {
  switch (kind) {
    case 0:
      return kHuekoWorkingGray;
    case 1:
      return kHuekoWorkingRGB;
    case 2:
      return kHuekoWorkingCMYK;
    default:
      return 0xFFFFFFFFu;
  }
}

// HuekoProc comes through here for every engine call, so the table pointer is asked for each time
// and is not kept by callers.
TesselProcs HuekoProcs_Bind() {
  return TesselLazyGet("HuekoInterface2", kHuekoMembers, kHuekoMemberCount, gHueko, false);
}

// This table resolves separately from the main one, and HuekoEngineAvailable says nothing about
// it. Callers must test this result even when the engine is available.
TesselProcs GetHuekoBitDepthConverterProcs() {
  return TesselLazyGet("HuekoBitDepthConverterInterface", kConverterMembers,
                       kHuekoConverterMemberCount, gConverter, false);
}

// Answers from gEngine when it is set, and otherwise tries to bind. Success is remembered and
// failure is not, so an engine that was absent earlier can still be found by a later call.
bool HuekoEngineAvailable() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the writes made before it was stored.
  if (gEngine.load(std::memory_order_acquire)) return true;
  TesselProcs procs = HuekoProcs_Bind();
  // A failed resolution clears slot 0, so the table only counts when it resolved whole.
  if (procs && !procs[0].load(std::memory_order_relaxed)) procs = nullptr;
  // Storing null after a failure keeps the next call on the slow path, which is what allows the
  // retry.
  gEngine.store(procs, std::memory_order_release);
  return procs != nullptr;
}

// Clearing gEngine alone would send the next question back to the same filled table. The stamp and
// slot 0 of gHueko are therefore reset as well, slot 0 being the one HuekoEngineAvailable tests.
// The converter table is left as it is. Profile handles that are alive at this point stay as they
// are, and their release depends on the engine binding again.
void HuekoTestForgetEngine() {
  gEngine.store(nullptr, std::memory_order_release);
  gHueko.stamp.store(0);
  gHueko.procs[0].store(nullptr);
}

// The copy shares the handle and adds one reference, which its own destructor gives back. With no
// engine the handle is copied uncounted, matching the destructor, which then skips its release
// too.
CHuekoProfile::CHuekoProfile(const CHuekoProfile& other) : LarkStdBase(), profile_(other.profile_) {
  if (profile_ && HuekoEngineAvailable())
    HuekoProc<Hueko_ReferenceProfileProc2>(kHuekoReferenceProfile)(profile_);
}

CHuekoProfile& CHuekoProfile::operator=(const CHuekoProfile& other) {
  // Covers self-assignment and two objects on one handle. Each already has its own reference, so
  // the counts are right as they stand.
  if (profile_ == other.profile_) return *this;
  if (HuekoEngineAvailable()) {
    // The new handle is referenced before the old one is released, so it is already counted when
    // the old one goes. Going from handle 5 to handle 9 adds one to 9 and then takes one from 5; a
    // handle of 0 on either side skips its half.
    if (other.profile_)
      HuekoProc<Hueko_ReferenceProfileProc2>(kHuekoReferenceProfile)(other.profile_);
    if (profile_) HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(profile_);
  }
  // The handle is replaced even when the engine is unavailable; only the counting is left out.
  profile_ = other.profile_;
  return *this;
}

// Assigns an empty temporary, so the release of the old handle stays in one place. The temporary
// holds 0 and its destructor has nothing to give back.
CHuekoProfile& CHuekoProfile::operator=(std::nullptr_t) { return *this = CHuekoProfile(); }

// Gives back the single reference this object stands for. Handle 0 holds none, so
// default-constructed and failed profiles never reach the engine here.
CHuekoProfile::~CHuekoProfile() {
  if (profile_ && HuekoEngineAvailable())
    HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(profile_);
}

namespace {
// Adopts the handle an engine constructor gives; 0 when the engine is absent or the call fails.
template <class Proc, class... Args>
CHuekoProfile Make(uint32_t slot, Args... args) {
  // This check has to come before any HuekoProc call, since the table may be null until the engine
  // is bound.
  if (!HuekoEngineAvailable()) return CHuekoProfile();
  HuekoProfileRef result = 0;
  // The engine's constructors take the output handle first and their own arguments after it. A
  // member with another order, such as GetSettingsProfile, cannot go through this helper.
  if (HuekoProc<Proc>(slot)(&result, args...) != 0) {
    // A call can report an error and still have written a handle. That reference is given back
    // here because no object will own it.
    if (result) HuekoProc<Hueko_UnReferenceProfileProc2>(kHuekoUnReferenceProfile)(result);
    return CHuekoProfile();
  }
  // The adopting constructor adds no reference: the one the engine gave with the handle becomes
  // the object's own. Going through ReferenceProfile as well would leave one too many.
  return CHuekoProfile(result);
}
}  // namespace

// An unknown description and a missing engine look the same to the caller: both give a profile
// whose Get() is 0.
CHuekoProfile CHuekoProfile::FromDescription(const char* text) {
  return Make<Hueko_ProfileFromDescriptionProc2>(kHuekoProfileFromDescription, text);
}
// Has no arguments besides the output handle, so the pack in Make is empty.
CHuekoProfile CHuekoProfile::MainMonitor() {
  return Make<Hueko_MainMonitorProfileProc2>(kHuekoMainMonitorProfile);
}
CHuekoProfile CHuekoProfile::FromCode(uint32_t code) {
  return Make<Hueko_ProfileFromCodeProc2>(kHuekoProfileFromCode, code);
}
// Only the pointer is passed, with no length, so the engine has to learn the extent of the data
// from the data itself.
CHuekoProfile CHuekoProfile::FromROMData(const void* data) {
  return Make<Hueko_MakeROMProfileProc2>(kHuekoMakeROMProfile, data);
}
// Written out instead of using Make because this member takes its output handle last. The settings
// handle is only lent for the call; no reference on it is taken or dropped here.
CHuekoProfile CHuekoProfile::FromSettings(HuekoHandle settings, uint32_t workingSpaceCode) {
  if (!HuekoEngineAvailable()) return CHuekoProfile();
  HuekoProfileRef result = 0;
  // Any nonzero result gives an empty profile, so the caller sees 0 and not the engine's error
  // code.
  if (HuekoProc<Hueko_GetSettingsProfileProc2>(kHuekoGetSettingsProfile)(settings, workingSpaceCode,
                                                                         &result) != 0)
    return CHuekoProfile();
  // The handle is adopted, so the reference behind it is released by the profile's destructor. If
  // the engine reports success but leaves result at 0, the profile is simply empty.
  return CHuekoProfile(result);
}
