// Linked only when the program's relative relocations are packed (DT_RELR,
// src/CMakeLists.txt). A loader that cannot apply packed relocations would
// run the program with its pointers unrelocated; naming glibc's
// GLIBC_ABI_DT_RELR version makes such a loader refuse to start it instead,
// which GNU ld's -z pack-relative-relocs arranges by itself and lld 14 does not.
extern "C" {
extern const char zarv_glibc_abi_dt_relr;
__asm__(".symver zarv_glibc_abi_dt_relr, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");
__attribute__((used)) const void *const zarv_dt_relr_version_reference = &zarv_glibc_abi_dt_relr;
}
