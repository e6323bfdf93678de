// The per-thread registry of named encoding and handler records.
#pragma once

void PDNamedRegistryInit();
void PDNamedRegistryTerminate();
