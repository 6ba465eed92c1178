#pragma once

// The loader service's port and its request codes. A request's data and an
// answer's data are little-endian u32 words and Strings in their wire form.

#include "runtime/KernelInterface.h"

#include <cstdint>

constexpr char const binaryPortName[] = "/binary";
// The client library's hand-over entry, looked up by name.
constexpr char const binaryTransferSymbol[] = "binaryTransfer";
constexpr char const clientLibraryName[] = "osexec.dll";
// The program every new process runs first.
constexpr char const startupProgramName[] = "startup.exe";
// The embedded file that names the programs the service starts at boot.
constexpr char const autostartFileName[] = "autostart.ini";

// The exit code of a process whose program could not be started.
constexpr uint32_t failedExit = 0xFFFFFFFFu;

namespace BinaryAction {
constexpr uint32_t loadImage = 1; // String name -> 1 and {id, 0}... 0, entry... 0; or 0
constexpr uint32_t ignored = 2; // -> 0
constexpr uint32_t info = 3; // String binary, String symbol -> the address, or 0
constexpr uint32_t processName = 4; // u32 process -> 1 and String, or 0
constexpr uint32_t addressInfo = 5; // u32 address -> 0, String binary, u32 start
}

// An image's entry point: entry(0, 1, kernel table) starts a library or a program.
using ImageEntryPoint = int(__attribute__((stdcall)) *)(void* module, unsigned reason, void* kernelTable);

// The client library's hand-over: the stub's heap-release routine, the stub's
// main routine, the program's entry address and the kernel table. It enters
// the program and does not return.
using HeapReleaseRoutine = void (*)();
using StubMainRoutine = void (*)(KernelTable const* kernelTable);
using BinaryTransferRoutine = void (*)(HeapReleaseRoutine releaseHeap, StubMainRoutine stubMain, uint32_t programEntry,
                                       KernelTable const* kernelTable);
