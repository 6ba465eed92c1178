# The machine-independent figures of one benchmark run, from the system calls of
# its processes as perf recorded them (perf record -k CLOCK_MONOTONIC -e
# raw_syscalls:sys_enter -e raw_syscalls:sys_exit, then perf script -F
# pid,tid,time,event,trace). Read the file twice:
#
#   gawk -f figures.awk [-v from=TICK -v to=TICK] SCRIPT SCRIPT
#
# from and to bound the copy in the host's ticks (CLOCK_MONOTONIC milliseconds,
# 32 bits), as copybench prints them; without them the copy is the span of the
# data transfers. Data transfers are the reads and writes (read, write, pread64,
# pwrite64 and their vector forms) on files opened by name that moved at least a
# MiB inside the copy; the processes that made them are the copy's. Prints one line of
# name=value pairs:
#
#   reads, read_median, read_min, read_direct (yes, no, partly or -), the same for
#   writes; inflight_max and inflight_mean (drive writes under way at once, the mean
#   over the time any is); overlap (per cent of the reading time during which a
#   write was under way); moved (the larger of the bytes read and written);
#   calls (every system call of the copy's processes inside the copy) and
#   calls_per_gib; seconds (the copy's span).

function hex(text,    value, i, digit) {
    text = tolower(text)
    value = 0
    for (i = 1; i <= length(text); ++i) {
        digit = index("0123456789abcdef", substr(text, i, 1))
        if (digit == 0)
            return -1
        value = value * 16 + digit - 1
    }
    return value
}

# Milliseconds of a perf time in the host's 32-bit ticks.
function tick(seconds) {
    return int(seconds * 1000) % 4294967296
}

function inside(seconds,    d) {
    if (from == "")
        return 1
    d = (tick(seconds) - from + 4294967296) % 4294967296
    return d <= span
}

function isData(nr) {
    return nr == 0 || nr == 1 || nr == 17 || nr == 18 || nr == 19 || nr == 20 || nr == 295 || nr == 296 ||
        nr == 327 || nr == 328
}

function isWrite(nr) {
    return nr == 1 || nr == 18 || nr == 20 || nr == 296 || nr == 328
}

# Events in time order; at the same time an end before a start.
function byTimeEndsFirst(i1, v1, i2, v2,    a, b) {
    split(v1, a, " ")
    split(v2, b, " ")
    if (a[1] + 0 != b[1] + 0)
        return a[1] + 0 < b[1] + 0 ? -1 : 1
    return a[3] - b[3]
}

function median(values, count) {
    return count ? values[int((count + 1) / 2)] : 0
}

function directness(direct, count) {
    return count == 0 ? "-" : direct == count ? "yes" : direct == 0 ? "no" : "partly"
}

BEGIN {
    O_DIRECT = 16384
    F_SETFL = 4
    MiB = 1048576
    GiB = 1073741824
    if (from != "")
        span = (to - from + 4294967296) % 4294967296
}

# First pass: the calls, with their files.
FNR == NR {
    split($1, ids, "/")
    pid = ids[1]
    tid = ids[2]
    seconds = $2
    sub(/:$/, "", seconds)
    seconds += 0
    if ($3 ~ /sys_enter/) {
        arguments = $0
        sub(/^[^(]*\(/, "", arguments)
        sub(/\).*$/, "", arguments)
        split(arguments, word, /, */)
        pendingNr[tid] = $5
        pendingAt[tid] = seconds
        pendingA0[tid] = word[1]
        pendingA1[tid] = word[2]
        pendingA2[tid] = word[3]
        next
    }
    if ($3 !~ /sys_exit/ || !(tid in pendingNr))
        next
    nr = pendingNr[tid]
    began = pendingAt[tid]
    result = $NF + 0
    delete pendingNr[tid]
    if (nr == 257 || nr == 2) {
        if (result >= 0) {
            file = pid ":" result ":" (++opened)
            current[pid ":" result] = file
            direct[file] = and(hex(nr == 257 ? pendingA2[tid] : pendingA1[tid]), O_DIRECT) ? 1 : 0
        }
    } else if (nr == 72) {
        key = pid ":" hex(pendingA0[tid])
        if (hex(pendingA1[tid]) == F_SETFL && (key in current))
            direct[current[key]] = and(hex(pendingA2[tid]), O_DIRECT) ? 1 : 0
    } else if (isData(nr) && result > 0 && inside(began) && inside(seconds)) {
        key = pid ":" hex(pendingA0[tid])
        # Only files opened by name: not eventfds, pipes or sockets.
        if (!(key in current))
            next
        file = current[key]
        ++calls
        callFile[calls] = file
        callPid[calls] = pid
        callWrite[calls] = isWrite(nr)
        callBytes[calls] = result
        callStart[calls] = began
        callEnd[calls] = seconds
        moved[file] += result
    }
    next
}

# Second pass: every call of the copy's processes inside the copy.
FNR != NR && !prepared {
    prepare()
}

$3 ~ /sys_enter/ {
    split($1, ids, "/")
    if (!(ids[1] in copyPid))
        next
    seconds = $2
    sub(/:$/, "", seconds)
    seconds += 0
    if (from != "" ? inside(seconds) : (first != "" && seconds >= first && seconds <= last))
        ++systemCalls
}

# The transfers on the copy's files: sizes, their processes, and the starts and
# ends of the reads and writes in time order.
function prepare(    i, file) {
    prepared = 1
    for (i = 1; i <= calls; ++i) {
        file = callFile[i]
        if (moved[file] < MiB)
            continue
        copyPid[callPid[i]] = 1
        if (first == "" || callStart[i] < first)
            first = callStart[i]
        if (last == "" || callEnd[i] > last)
            last = callEnd[i]
        if (callWrite[i]) {
            writeSize[++writes] = callBytes[i]
            writeBytes += callBytes[i]
            writeDirect += direct[file] == 1
            event[++events] = sprintf("%.6f 1 1", callStart[i])
            event[++events] = sprintf("%.6f 1 -1", callEnd[i])
        } else {
            readSize[++reads] = callBytes[i]
            readBytes += callBytes[i]
            readDirect += direct[file] == 1
            event[++events] = sprintf("%.6f 0 1", callStart[i])
            event[++events] = sprintf("%.6f 0 -1", callEnd[i])
        }
    }
}

END {
    if (!prepared)
        prepare()
    asort(readSize)
    asort(writeSize)
    count = asort(event, ordered, "byTimeEndsFirst")
    writing = 0
    readingNow = 0
    previous = 0
    for (i = 1; i <= count; ++i) {
        split(ordered[i], part, " ")
        elapsed = part[1] - previous
        if (writing > 0) {
            busy += elapsed
            area += writing * elapsed
        }
        if (readingNow > 0) {
            readTime += readingNow * elapsed
            if (writing > 0)
                overlapTime += readingNow * elapsed
        }
        if (part[2] == 1) {
            writing += part[3]
            if (writing > largest)
                largest = writing
        } else {
            readingNow += part[3]
        }
        previous = part[1]
    }
    total = readBytes > writeBytes ? readBytes : writeBytes
    seconds = from != "" ? span / 1000 : (first != "" ? last - first : 0)
    printf "reads=%d read_median=%d read_min=%d read_direct=%s ", reads, median(readSize, reads), reads ? readSize[1] : 0,
        directness(readDirect, reads)
    printf "writes=%d write_median=%d write_min=%d write_direct=%s ", writes, median(writeSize, writes),
        writes ? writeSize[1] : 0, directness(writeDirect, writes)
    printf "inflight_max=%d inflight_mean=%.2f overlap=%d ", largest, (busy > 0 ? area / busy : 0),
        (readTime > 0 ? int(100 * overlapTime / readTime + 0.5) : 0)
    printf "moved=%d calls=%d calls_per_gib=%d seconds=%.3f\n", total, systemCalls,
        (total > 0 ? int(systemCalls * GiB / total + 0.5) : 0), seconds
}
