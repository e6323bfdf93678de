// What the marked-content handlers share with XObject painting and forms.
#pragma once

struct IPMachine;

// True when either metadata group flag (metadata, marked-content groups) is set.
bool IPMarkedContentGroupsOn(const IPMachine& m);
