// Test hooks of the profile writer.
#pragma once

// Forgets the kept folder (the files stay), so the next write makes a new one.
void ASSaslPrepForgetProfile();
