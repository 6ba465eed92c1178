#pragma once

#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/Sem.h"
#include "runtime/TList.h"

#include <cstdint>

class Disk;

// The registry of the drives found by the last scan: one process-wide list of
// drives that the application's pages and the copy setup read, and that the
// drive scan ("HW Thread", see DriveDiscovery) replaces. Under the host the list
// holds the host's physical disks first and its volumes after them; whenever the
// list changes, each listed host volume is told the listed host disk that its
// first extent lies on (Disk::setFirstHostDisk).
//
// A scan runs between the registry's two semaphores: rescan takes scanDone before
// it wakes the scan, and the scan gives it back when the new list is in place.
// The readers that need a finished list (count, disk and the sizes) wait for a
// running scan first.
class DriveList {
public:
    static constexpr uint32_t notListed = 0xFFFFFFFF;

    // The two semaphores between the readers and one scan thread.
    class ScanSignals : public Object {
    public:
        // Both with count 0; empty when they cannot be had.
        static Ref<ScanSignals> create();

        Ref<Sem> scanDone;
        Ref<Sem> rescan;
    };

    // Puts an empty registry in place, ready (the empty list counts as scanned),
    // whose scans run between these signals. False when the registry's lock or
    // list cannot be had.
    static bool setUp(Ref<ScanSignals> signals);

    // True once the last scan asked for has finished.
    static bool isReady();
    // Starts a new scan; must not be called again before the scan it started has
    // ended.
    static void rescan();
    // Waits for a running scan to end.
    static void waitForScan();

    static uint32_t count();
    // Empty past the end of the list.
    static Ref<Disk> disk(uint32_t index);
    // The place of that very drive object; notListed when it is not in the list.
    static uint32_t indexOf(Ref<Disk> disk);

    // The host's physical disks and volumes (0 on the system's own disks).
    static uint32_t hostDiskCount();
    static uint32_t hostVolumeCount();
    // Empty when the index is not below the matching count.
    static Ref<Disk> hostDisk(uint32_t index);
    static Ref<Disk> hostVolume(uint32_t index);
    // The first drive that is not a host volume and whose host disk number is n;
    // empty when there is none.
    static Ref<Disk> hostDiskByNumber(uint32_t n);

    // Sizes in MiB, (blocks + 2047) * block size / 1 MiB, over all drives or over
    // every partition of every drive. The largest of none is 0, the smallest of
    // none 0xFFFFFFFF.
    static uint32_t largestDiskMiB();
    static uint32_t smallestDiskMiB();
    static uint32_t largestPartitionMiB();
    static uint32_t smallestPartitionMiB();

    // Puts a finished list in place of the previous one (no host disks or volumes
    // counted); an empty Ref leaves no list.
    static void replace(Ref<TList<Ref<Disk>>> drives);

    // The scan's side. Each scan: waitForRescanRequest, beginScan, the drives
    // appended, afterScan, finishScan.
    static void waitForRescanRequest(ScanSignals& signals);
    static void beginScan();
    static void append(Ref<Disk> disk);
    static void appendHostDisk(Ref<Disk> disk);
    // A host volume takes the bus of the last of its host disks already listed (0
    // when none is).
    static void appendHostVolume(Ref<Disk> disk);
    // Marks the dynamic drives (and the host disks that hold a volume spanning
    // several host disks).
    static void afterScan();
    static void finishScan(ScanSignals& signals);
};
