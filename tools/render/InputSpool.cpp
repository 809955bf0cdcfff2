// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputSpool.h"

#include "AudioHeader.h"
#include "BytePath.h"
#include "SystemError.h"
#include "TemporaryFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace
{

// Copies a forward-only stream to a descriptor that the readers can seek in. keep() gathers a
// prefix in memory and parses it as it grows; a refused or unsupported header ends the call before
// any descriptor exists. Otherwise the prefix is written first, through writeAll(), and the rest
// of the stream follows in chunks of up to 64 KiB, under a byte limit taken from the header when
// it gives one. The lambdas in keep() fill in error before they report a failure, so their callers
// only have to return null.
bool writeAll (int fd, const std::uint8_t* data, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        // A write may take only part of the data, so each pass goes on from what is already done.
        const auto written = ::write (fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // A write of 0 bytes sets no errno, yet keepBytes() builds its message from it;
            // without this an older, unrelated cause would be shown.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t> (written);
    }
    return true;
}
} // namespace

juce::String InputSpool::checkRoomForWholeStream (juce::int64 bytes, Storage storage)
{
    // A memory file takes nothing from the folder, so its free space does not matter.
    if (storage != Storage::temporaryFolder)
        return {};
    const auto folder = temporaryFolder();
    struct statvfs space
    {
    };
    if (::statvfs (folder.c_str(), &space) != 0)
        return {}; // the keeping itself will say what is wrong with the folder
    // Both factors are widened before the multiplication, so the product is formed in 64 bits.
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
    const auto available =
        static_cast<juce::int64> (space.f_bavail) * static_cast<juce::int64> (space.f_frsize);
    if (bytes <= available)
        return {};
    return "its format comes after " + juce::String (bytes >> 20) + " MiB of audio, more than the " +
           juce::String (available >> 20) + " MiB free in " + BytePath::display (folder) +
           " to keep it until then; give the file by name instead of through a pipe";
}

std::string InputSpool::temporaryFolder()
{
    const char* folder = std::getenv ("TMPDIR");
    // An empty TMPDIR counts as unset, so the folder is not an empty path.
    return folder != nullptr && *folder != '\0' ? std::string (folder) : std::string ("/tmp");
}

std::unique_ptr<InputBytes> InputSpool::keep (const Read& read, Storage storage, juce::String& error)
{
    constexpr juce::int64 chunk = 1 << 16;
    std::vector<std::uint8_t> buffer (static_cast<size_t> (chunk));

    auto readSome = [&] (std::uint8_t* destination, juce::int64 capacity) -> juce::int64
    {
        for (;;)
        {
            // A signal can interrupt a read before any byte arrives; that is neither an error nor
            // the end, so the read is repeated.
            const auto got = read (destination, capacity);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                error = "cannot read: " + systemError (errno);
            return got;
        }
    };

    // The header first, from memory: nothing is kept until it says audio follows. Parsed again only when
    // the bytes have doubled since the last try, so the search costs time in proportion to the bytes
    // (many small chunks would otherwise be walked again for every read).
    std::vector<std::uint8_t> head;
    bool ended = false;
    AudioHeader header;
    size_t parseAt = 0;
    for (;;)
    {
        const auto before = head.size();
        head.resize (before + static_cast<size_t> (chunk));
        const auto got = readSome (head.data() + before, chunk);
        if (got < 0)
            return nullptr;
        // Cut back to the bytes that really came, so the parser does not take the zeros from
        // resize() for stream content.
        head.resize (before + static_cast<size_t> (got));
        ended = got == 0;
        if (head.empty() && ended)
        {
            error = "is empty";
            return nullptr;
        }

        // Going past the limit forces one more parse, even if the bytes have not doubled, so the
        // verdict below rests on all that was read.
        const bool beyondLimit = static_cast<juce::int64> (head.size()) > headerSearchLimit;
        if (head.size() < parseAt && !ended && !beyondLimit)
            continue;
        // With full reads the parses happen at 64, 128, 256 KiB and so on; the reads between them
        // only add to head.
        parseAt = 2 * head.size();
        auto bytes = InputBytes::fromMemory (head.data(), head.size());
        header = AudioHeader::parse (*bytes, false);
        if (header.status == AudioHeader::Status::refused)
        {
            error = header.error;
            return nullptr;
        }
        // Tested before the plain complete case, because checkSupported() would judge a format
        // that has not been read yet.
        if (header.status == AudioHeader::Status::complete && header.formatAfterAudio)
        {
            if (auto refusal = checkRoomForWholeStream (header.promisedBytes, storage); refusal.isNotEmpty())
            {
                error = refusal;
                return nullptr;
            }
            break;
        }
        if (header.status == AudioHeader::Status::complete)
        {
            if (auto unsupported = header.checkSupported(); unsupported.isNotEmpty())
            {
                error = unsupported;
                return nullptr;
            }
            break;
        }
        if (ended)
            break; // what there is; the whole parse below says what is wrong with it
        if (beyondLimit)
        {
            error = "no audio begins in its first " + juce::String (headerSearchLimit >> 20) + " MiB";
            return nullptr;
        }
    }

    const auto folder = temporaryFolder();
    std::string name;
    const int fd = storage == Storage::memory ? ::memfd_create ("trivelle-render-input", MFD_CLOEXEC)
                                              : TemporaryFiles::create (folder, name);
    if (fd < 0)
    {
        error = "cannot keep the input in " + BytePath::display (folder) + ": " + systemError (errno);
        return nullptr;
    }
    // Named only where the system has no unnamed files: the name goes now, the open file stays.
    TemporaryFiles::remove (name);

    // A promise of 1,000,000 bytes gives a limit of 1,000,000 + 16,777,216 = 17,777,216. A
    // negative promise means the size is unknown, and -1 then switches the limit off.
    const auto limit = header.promisedBytes >= 0 ? header.promisedBytes + margin : juce::int64 (-1);
    juce::int64 kept = 0;
    auto keepBytes = [&] (const std::uint8_t* data, juce::int64 size)
    {
        // Checked before writing, so a chunk that would cross the limit is refused whole and the
        // file does not grow past it.
        if (limit >= 0 && kept + size > limit)
        {
            error = "holds more than its header announces (" + juce::String (header.promisedBytes) +
                    " bytes); stopped after " + juce::String (limit) + " bytes";
            return false;
        }
        if (!writeAll (fd, data, static_cast<size_t> (size)))
        {
            error = "cannot keep the input in " +
                    (storage == Storage::memory ? juce::String ("memory") : BytePath::display (folder)) +
                    ": " + systemError (errno);
            return false;
        }
        kept += size;
        return true;
    };

    // These bytes are already gone from the stream and cannot be read again, so they must go in
    // first to keep the file in stream order.
    bool ok = keepBytes (head.data(), static_cast<juce::int64> (head.size()));
    head = {};
    // When the header search has already met the end, the loop is skipped and the stream is not
    // read again.
    while (ok && !ended)
    {
        const auto got = readSome (buffer.data(), chunk);
        if (got < 0)
            ok = false;
        else if (got == 0)
            ended = true;
        else
            ok = keepBytes (buffer.data(), got);
    }
    // The descriptor is closed here only on failure; on success it is handed on still open.
    if (!ok)
    {
        ::close (fd);
        return nullptr;
    }
    return InputBytes::fromDescriptor (fd, error);
}
