// SPDX-License-Identifier: GPL-3.0-or-later
#include "CheckedOutputStream.h"

// Passes each call on to a stream it owns and notes failures in a Status that belongs to the
// caller. Writes and seeks go through check(); flush() and the destructor ask the file stream
// itself through checkFileStatus(). The Status must outlive this object and is final only once the
// object is destroyed.
CheckedOutputStream::CheckedOutputStream (std::unique_ptr<juce::OutputStream> d, Status& s)
    : destination (std::move (d))
    , status (s)
{
}

CheckedOutputStream::~CheckedOutputStream()
{
    if (destination != nullptr)
    {
        // Members are destroyed after this body, so the destination is still open and can report a
        // failed flush.
        destination->flush();
        checkFileStatus();
    }
}

void CheckedOutputStream::flush()
{
    destination->flush();
    checkFileStatus();
}

bool CheckedOutputStream::setPosition (juce::int64 newPosition)
{
    return check (destination->setPosition (newPosition), "seek failed");
}

juce::int64 CheckedOutputStream::getPosition()
{
    return destination->getPosition();
}

bool CheckedOutputStream::write (const void* data, size_t numBytes)
{
    return check (destination->write (data, numBytes), "write failed");
}

bool CheckedOutputStream::writeRepeatedByte (juce::uint8 byte, size_t numTimesToRepeat)
{
    return check (destination->writeRepeatedByte (byte, numTimesToRepeat), "write failed");
}

bool CheckedOutputStream::check (bool ok, const char* what)
{
    // Later failures do not replace the message recorded for the first one here.
    if (!ok && !status.failed)
    {
        status.failed = true;
        status.message = what;
        // A file stream knows the system's reason (e.g. "No space left on device").
        checkFileStatus();
    }
    return ok;
}

void CheckedOutputStream::checkFileStatus()
{
    // Other kinds of stream offer no such status, so for them only the results passed to check()
    // count.
    if (auto* file = dynamic_cast<juce::FileOutputStream*> (destination.get()))
    {
        const auto result = file->getStatus();
        if (result.failed())
        {
            status.failed = true;
            status.message = result.getErrorMessage();
        }
    }
}
