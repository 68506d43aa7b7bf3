// Windows side of the seam: the fault dump. A fatal exception, abort() and a C++ exception
// that nobody catches each write the faulting thread's stack to standard error, every frame
// as an absolute address and as module+offset with the module's load address, so that the
// trace maps onto the build's symbols despite address-space randomisation.
#include "platform/platform.h"

#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace platform {

namespace {

constexpr int MAX_FRAMES = 64;

void write_frame(int index, DWORD64 pc)
{
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(pc)), &module) &&
        module) {
        wchar_t path[MAX_PATH];
        const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
        const wchar_t *name = path;
        for (DWORD i = 0; i < n; ++i)
            if (path[i] == L'\\' || path[i] == L'/')
                name = path + i + 1;
        const auto base = reinterpret_cast<ULONG_PTR>(module);
        std::fprintf(stderr, "  #%d 0x%016llx %ls+0x%llx (base 0x%016llx)\n", index,
                     static_cast<unsigned long long>(pc), n ? name : L"?", static_cast<unsigned long long>(pc - base),
                     static_cast<unsigned long long>(base));
    } else {
        std::fprintf(stderr, "  #%d 0x%016llx\n", index, static_cast<unsigned long long>(pc));
    }
}

// Walks the stack from `ctx` with the unwind tables of each module (x64 keeps them for
// every function that is not a leaf, in MSVC and mingw-w64 builds alike).
void write_stack(CONTEXT ctx)
{
#if defined(_M_X64) || defined(__x86_64__)
    for (int i = 0; i < MAX_FRAMES && ctx.Rip; ++i) {
        write_frame(i, ctx.Rip);
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(ctx.Rip, &image_base, nullptr);
        const DWORD64 sp = ctx.Rsp;
        if (fn) {
            void *handler_data = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, ctx.Rip, fn, &ctx, &handler_data, &establisher, nullptr);
        } else {
            // A leaf function (or a jump to nowhere): the return address is on top.
            if (!sp || IsBadReadPtr(reinterpret_cast<void *>(sp), sizeof(DWORD64)))
                break;
            ctx.Rip = *reinterpret_cast<DWORD64 *>(sp);
            ctx.Rsp = sp + sizeof(DWORD64);
        }
    }
#else
    (void)ctx;
    void *frames[MAX_FRAMES];
    const USHORT n = CaptureStackBackTrace(0, MAX_FRAMES, frames, nullptr);
    for (USHORT i = 0; i < n; ++i)
        write_frame(i, reinterpret_cast<ULONG_PTR>(frames[i]));
#endif
    std::fflush(stderr);
}

void write_current_stack()
{
    CONTEXT ctx{};
    RtlCaptureContext(&ctx);
    write_stack(ctx);
}

bool is_gcc_throw(const EXCEPTION_RECORD *rec)
{
    // libgcc raises C++ throws as SEH exceptions 0x2?474343 ("GCC"); a continuable one that
    // reaches the top is uncaught, and libgcc then calls std::terminate, which dumps.
    return (rec->ExceptionCode & 0x20ffffffu) == 0x20474343u && !(rec->ExceptionFlags & EXCEPTION_NONCONTINUABLE);
}

LONG WINAPI unhandled_filter(EXCEPTION_POINTERS *info)
{
    if (is_gcc_throw(info->ExceptionRecord))
        return EXCEPTION_CONTINUE_EXECUTION;
    std::fprintf(stderr, "Fatal exception 0x%08lx at 0x%016llx; stack:\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(info->ExceptionRecord->ExceptionAddress)));
    write_stack(*info->ContextRecord);
    return EXCEPTION_CONTINUE_SEARCH;
}

void on_abort(int)
{
    std::fprintf(stderr, "Fatal signal SIGABRT (abort); stack:\n");
    write_current_stack();
    // The C runtime's abort() goes on and ends the process (exit code 3).
    std::signal(SIGABRT, SIG_DFL);
}

void on_terminate()
{
    std::fprintf(stderr, "Fatal: std::terminate");
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            std::fprintf(stderr, " after an uncaught exception: %s", e.what());
        } catch (...) {
            std::fprintf(stderr, " after an uncaught exception");
        }
    }
    std::fprintf(stderr, "; stack:\n");
    write_current_stack();
    std::signal(SIGABRT, SIG_DFL); // the stack is written: abort without a second one
    std::abort();
}

} // namespace

void install_fault_dump()
{
    SetUnhandledExceptionFilter(unhandled_filter);
    std::signal(SIGABRT, on_abort);
    std::set_terminate(on_terminate);
}

} // namespace platform
