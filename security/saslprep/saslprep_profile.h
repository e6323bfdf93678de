// The SASLprep (RFC 4013) stringprep profile that password preparation hands to ICU. ICU opens a
// profile only from a folder, so the library writes the copy it carries, once per process, into
// a private folder of the temporary folder.
#pragma once

// The profile's name, passed to usprep_open together with the folder.
constexpr const char kASSaslPrepProfileName[] = "SaslPrepProfile_norm_bidi";

// Makes sure the profile file exists for this process. Raises the error that stopped the
// writing; nothing is kept then and a later call tries again.
void ASSaslPrepWriteProfile();

// The folder holding this process's profile, or null before a complete write. Borrowed: it stays
// valid for the life of the process.
const char* ASSaslPrepProfileFolder();
