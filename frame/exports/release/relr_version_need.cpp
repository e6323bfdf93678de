// Release links pack the library's relative relocations (DT_RELR), which leaves out most of
// .rela.dyn, read whole by the loader in every process. The loader applies packed relocations
// only for an object that asks for the "GLIBC_ABI_DT_RELR" version of libc, and a linker that
// packs but does not add that request itself needs this reference to libc's marker symbol of
// that version.
extern "C" char lark_glibc_abi_dt_relr;
__asm__(".symver lark_glibc_abi_dt_relr, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");

// Kept by the link's section collection; nothing reads it.
__attribute__((used, retain)) const void* const lark_relr_version_need = &lark_glibc_abi_dt_relr;
