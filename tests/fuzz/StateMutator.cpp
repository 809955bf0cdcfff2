// SPDX-License-Identifier: GPL-3.0-or-later
#include "StateMutator.h"

#include "processor/TrivelleAudioProcessor.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace
{
// These four bytes open a framed state. Stored low byte first, 0x21324356 becomes 56 43 32 21,
// which is the text "VC2!".
constexpr std::uint32_t xmlMagic = 0x21324356;
// Four bytes of magic and four of length. With the terminating zero, a framed text is nine bytes
// longer than the text itself.
constexpr size_t headerSize = 8;

// Values at and past every limit the plug-in has to hold: its ranges and steps, float and integer
// overflow, the spellings strtod and the framework's number parsers disagree on.
const char* const interestingValues[] = {"0",
                                         "-0",
                                         "1",
                                         "-1",
                                         "0.5",
                                         "10",
                                         "9.95",
                                         "20",
                                         "20.05",
                                         "17.8",
                                         "45",
                                         "45.5",
                                         "100",
                                         "100.5",
                                         "150",
                                         "175",
                                         "200",
                                         "1e2",
                                         "2e2",
                                         "1e38",
                                         "3.4028235e38",
                                         "3.5e38",
                                         "1e39",
                                         "-1e39",
                                         "1e308",
                                         "1e309",
                                         "1e-45",
                                         "1e-46",
                                         "4.9e-324",
                                         "nan",
                                         "NaN",
                                         "-nan",
                                         "inf",
                                         "-inf",
                                         "Infinity",
                                         "0x10",
                                         "+5",
                                         " 50 ",
                                         "\t50\n",
                                         "5e",
                                         "e5",
                                         ".",
                                         "-",
                                         "+",
                                         "..5",
                                         "1.2.3",
                                         "2147483647",
                                         "2147483648",
                                         "-2147483649",
                                         "4294967296",
                                         "4294967496",
                                         "18446744073709551616",
                                         "00000000000000000000000000000000000000000000017",
                                         "1,5",
                                         "",
                                         "true",
                                         "false",
                                         "&amp;",
                                         "&#48;",
                                         "&#x30;",
                                         "\xc2\xa0"
                                         "50",
                                         "\xef\xbc\x95\xef\xbc\x90"};

// Drawn by anyName. Spellings that differ in case or carry a prefix sit beside the plain ones, so
// a rename can produce a near miss. Each entry must be a well-formed XML name, because the tree
// writes names out without escaping them.
const char* const attributeNames[] = {"id",         "value", "editorZoom", "ID", "Value",
                                      "editorzoom", "xmlns", "id:x",       "_",  "a-b"};

// Ids for the entries mutateTree adds. Some differ from another by case or a trailing space alone,
// as "highcut" and "HIGHCUT" or "mix" and "mix " do.
const char* const parameterIds[] = {"highcut", "mix", "bypass", "", "HIGHCUT", "mix ", "drive", "editorZoom"};

// Used for renamed elements and for the wrappers put around a nested one, so wrappers can carry
// the same tag as real entries.
const char* const tagNames[] = {"PARAMETERS", "PARAM",           "parameters", "Param",
                                "x",          "VST3PluginState", "IComponent"};

// Names to declare, not conversions to perform: the bytes after the declaration stay as they were,
// so the declared encoding and the real one can disagree.
const char* const encodings[] = {"UTF-8",    "utf-8",        "UTF-16", "UTF-16LE", "ISO-8859-1",
                                 "US-ASCII", "windows-1252", "EBCDIC", ""};

// The empty line end is listed twice, so half of the draws write the tree on one line.
const char* const lineEnds[] = {"", "", "\n", "\r\n"};

// Byte sequences that are not UTF-8, or only nearly: stray continuation bytes, overlong forms,
// surrogates, code points past U+10FFFF and sequences cut short.
const char* const badUtf8[] = {"\x80",
                               "\xbf",
                               "\xc0\x80",
                               "\xc1\xbf",
                               "\xe0\x80\x80",
                               "\xed\xa0\x80",
                               "\xf4\x90\x80\x80",
                               "\xf8\x88\x80\x80\x80",
                               "\xfe",
                               "\xff",
                               "\xc3",
                               "\xe2\x82",
                               "\xf0\x9f\x98"};

// Inserted into the finished text rather than set through the tree, which would escape the
// ampersand and turn "&#0;" into harmless text.
const char* const characterReferences[] = {"&#0;",
                                           "&#x0;",
                                           "&#xD800;",
                                           "&#xDFFF;",
                                           "&#xFFFE;",
                                           "&#x10FFFF;",
                                           "&#x110000;",
                                           "&#4294967296;",
                                           "&#99999999999999999999;",
                                           "&#x;",
                                           "&#;",
                                           "&#-1;",
                                           "&lt;",
                                           "&gt;",
                                           "&quot;",
                                           "&apos;",
                                           "&nosuch;",
                                           "&",
                                           "<",
                                           "]]>"};

// Markup the tree cannot hold: comments, CDATA, a document type with its own entities, instructions.
const char* const markupSnippets[] = {"<!-- -->",
                                      "<!--",
                                      "-->",
                                      "<![CDATA[50]]>",
                                      "<![CDATA[",
                                      "<!DOCTYPE PARAMETERS [<!ENTITY z \"100\">]>",
                                      "&z;",
                                      "<?pi x?>",
                                      "<?xml version=\"1.0\"?>",
                                      "<!DOCTYPE x SYSTEM \"file:///etc/passwd\">",
                                      "<x>",
                                      "</x>",
                                      "/>",
                                      "=\"",
                                      "\""};

// Both pointers are borrowed from the tree and go stale once the element they name is deleted, so
// a list of nodes serves a single change.
struct Node
{
    juce::XmlElement* element;
    juce::XmlElement* parent; // nullptr for the root
};

// The framework's strings take UTF-8 on trust, and miscount what its own check lets through (an
// overlong zero): only standard UTF-8 without zero bytes reaches them.
bool isUtf8 (const juce::MemoryBlock& block)
{
    // Unsigned bytes are needed here: with a signed char, the comparisons against 0x80 and above
    // would fail for every non-ASCII byte.
    const auto* text = static_cast<const unsigned char*> (block.getData());
    const auto length = block.getSize();
    for (size_t i = 0; i < length;)
    {
        const auto lead = text[i];
        if (lead == 0)
            return false;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // The number of bytes that must follow the lead. Zero marks a byte that cannot start a
        // sequence: 0x80 to 0xbf are continuations, 0xc0 and 0xc1 could only begin overlong forms,
        // and anything from 0xf5 up lies past U+10FFFF.
        const size_t extra = lead >= 0xc2 && lead <= 0xdf   ? 1
                             : lead >= 0xe0 && lead <= 0xef ? 2
                             : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                            : 0;
        // The second byte has a narrower range after four of the leads. The low bounds for 0xe0
        // and 0xf0 shut out overlong forms, the high bound for 0xed shuts out surrogates and the
        // one for 0xf4 code points past U+10FFFF. For example, ed a0 80 fails because a0 is above
        // 9f.
        const unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
        // The length test must come before text[i + 1] is read. For e2 82 at the end of the block
        // two bytes remain and extra is 2, so the sequence is refused as cut short. As i is below
        // length, the subtraction cannot wrap.
        if (extra == 0 || length - i <= extra || text[i + 1] < low || text[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    // An empty block is refused too, so the caller leaves it unchanged.
    return length > 0;
}

// Lists the elements depth first, parents before children. The root is pushed first, so the list
// is never empty and an index drawn from its size is valid. Text nodes are left out because they
// have no tag or attributes to change.
void collect (juce::XmlElement& element, juce::XmlElement* parent, std::vector<Node>& nodes)
{
    nodes.push_back ({&element, parent});
    for (auto* child : element.getChildIterator())
        if (!child->isTextElement())
            collect (*child, &element, nodes);
}

// Counts text nodes as well, unlike collect, because the index goes to insertChildElement, which
// counts every child.
int indexIn (juce::XmlElement& parent, juce::XmlElement* child)
{
    int index = 0;
    for (auto* c : parent.getChildIterator())
    {
        if (c == child)
            return index;
        ++index;
    }
    return -1;
}
} // namespace

// The generator multiplies its state, so a state of zero would stay zero. Seed 0 therefore gives
// the same sequence as seed 1.
StateMutator::StateMutator (ByteMutator mutator, unsigned int seed)
    : byteMutator (mutator)
    , generator (seed == 0 ? 1u : seed)
{
}

// The length field leaves out the terminating zero: a text of 5 bytes is written with length 5 and
// takes 14 bytes in all. Both integers are written low byte first, which is how textOf reads them
// back.
juce::MemoryBlock StateMutator::frame (const juce::MemoryBlock& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (static_cast<int> (xmlMagic));
    out.writeInt (static_cast<int> (text.getSize()));
    out.write (text.getData(), text.getSize());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock StateMutator::textOf (const std::uint8_t* data, size_t size)
{
    if (size > headerSize && juce::ByteOrder::littleEndianInt (data) == xmlMagic)
    {
        // The declared length is untrusted input, so it is capped at the bytes present. A 20-byte
        // input that declares 100 yields at most 12 bytes of text.
        const size_t declared = juce::ByteOrder::littleEndianInt (data + 4);
        size_t length = juce::jmin (declared, size - headerSize);
        // The search stays within the capped length. A zero at the very start gives an empty text,
        // which mutateText accepts.
        if (const void* zero = std::memchr (data + headerSize, 0, length))
            length = static_cast<size_t> (static_cast<const std::uint8_t*> (zero) - (data + headerSize));
        return juce::MemoryBlock (data + headerSize, length);
    }
    return juce::MemoryBlock (data, size);
}

size_t StateMutator::mutate (std::uint8_t* data, size_t size, size_t maxSize)
{
    // One draw in eight mutates the framing itself. The same path is taken when maxSize has no
    // room for a header, one byte of text and the terminating zero, which also keeps the
    // subtraction below from wrapping.
    const auto choice = below (8);
    if (choice == 0 || maxSize <= headerSize + 1)
        return byteMutator (data, size, maxSize);

    const auto text = mutateText (textOf (data, size), maxSize - headerSize - 1);
    const auto framed = frame (text);
    if (framed.getSize() > maxSize)
        return byteMutator (data, size, maxSize);
    // The framed copy has its own storage, so writing over data cannot disturb it. The size was
    // checked against maxSize just before, as data may be no larger than that.
    std::memcpy (data, framed.getData(), framed.getSize());
    return framed.getSize();
}

// Of eight draws, five try the tree, one changes characters and two go to the byte mutator. A tree
// draw whose text is not accepted or does not parse falls through to the character changes, so it
// still alters something. The result must fit maxSize, which already excludes the framing.
juce::MemoryBlock StateMutator::mutateText (juce::MemoryBlock text, size_t maxSize)
{
    const auto choice = below (8);
    if (choice < 5)
    {
        // The tree, when the text is XML at all; a few changes at once reach combinations sooner. Only
        // text the plug-in itself would hand to the framework's parser is parsed here: the rest makes the
        // parser loop or expand entities without end inside the mutator, where no time limit applies.
        const auto plain = text.getSize() > 0 &&
                           TrivelleAudioProcessor::isPlainStateText (
                               static_cast<const char*> (text.getData()), static_cast<int> (text.getSize()));
        auto root = plain ? juce::parseXML (text.toString()) : nullptr;
        if (root != nullptr)
        {
            // One to three changes. Each call lists the nodes afresh, since the change before may
            // have deleted some. A call that finds nothing to do returns false and still counts.
            const auto changes = 1 + below (3);
            for (size_t i = 0; i < changes; ++i)
                mutateTree (*root);

            // Never the framework's single-line format: it writes a null line end (strlen of nullptr) for
            // an element nested in one that follows text. An empty line end gives one line as well.
            auto format = juce::XmlElement::TextFormat().withoutHeader();
            format.newLineChars = lineEnds[below (std::size (lineEnds))];
            if (below (4) == 0)
            {
                // Puts back the header removed above, now naming a drawn encoding. The text is
                // still taken as UTF-8 below, whatever the header says.
                format.addDefaultHeader = true;
                format.customEncoding = encodings[below (std::size (encodings))];
            }
            const auto xml = root->toString (format);
            // The byte count excludes the string's terminating zero, which frame adds itself.
            text = juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
            if (below (3) == 0)
                mutateCharacters (text);
            if (text.getSize() <= maxSize)
                return text;
            // An oversized text is dropped rather than cut, and mutate then frames an empty text
            // of nine bytes in all.
            return {};
        }
    }
    if (choice < 6)
    {
        mutateCharacters (text);
        if (text.getSize() <= maxSize)
            return text;
        return {};
    }

    // The text as bytes (the dictionary supplies the XML words).
    const auto size = juce::jmin (text.getSize(), maxSize);
    // The byte mutator works in place and may grow the text up to maxSize, so the buffer is
    // enlarged first and trimmed afterwards. With 40 bytes of text and a limit of 100 it gets a
    // 100-byte buffer and a size of 40. The added bytes are left uninitialised, as they lie past
    // the size passed in.
    text.setSize (maxSize, false);
    const auto newSize = byteMutator (static_cast<std::uint8_t*> (text.getData()), size, maxSize);
    text.setSize (newSize);
    return text;
}

// Makes one change to one randomly chosen element and returns false when that change does not
// apply, for instance removing the root. Several cases delete the chosen element, so they must
// return without touching it or the node list again.
bool StateMutator::mutateTree (juce::XmlElement& root)
{
    std::vector<Node> nodes;
    collect (root, nullptr, nodes);
    auto& node = nodes[below (nodes.size())];
    auto& element = *node.element;

    switch (below (11))
    {
    case 0: // an attribute's value
    case 1:
    {
        // Three times in four an existing attribute is changed; otherwise a drawn name is used,
        // which may add an attribute. An absent one reads as an empty string, which anyValue
        // treats as zero.
        juce::String name;
        if (element.getNumAttributes() > 0 && below (4) != 0)
            name = element.getAttributeName (
                static_cast<int> (below (static_cast<size_t> (element.getNumAttributes()))));
        else
            name = anyName();
        element.setAttribute (name, anyValue (element.getStringAttribute (name)));
        return true;
    }
    case 2: // an attribute removed
        if (element.getNumAttributes() == 0)
            return false;
        element.removeAttribute (element.getAttributeName (
            static_cast<int> (below (static_cast<size_t> (element.getNumAttributes())))));
        return true;
    case 3: // an attribute renamed
    {
        if (element.getNumAttributes() == 0)
            return false;
        // The name and the value are both taken before the attribute is removed, because neither
        // can be read from the element afterwards.
        const auto from = element.getAttributeName (
            static_cast<int> (below (static_cast<size_t> (element.getNumAttributes()))));
        const auto value = element.getStringAttribute (from);
        element.removeAttribute (from);
        // If the drawn name is already in use, its value is overwritten and the element ends with
        // one attribute fewer.
        element.setAttribute (anyName(), value);
        return true;
    }
    case 4: // an element duplicated beside itself
        if (node.parent == nullptr)
            return false;
        // The copy takes the attributes and children along and lands just before the original. The
        // parent owns it from here on.
        node.parent->insertChildElement (new juce::XmlElement (element), indexIn (*node.parent, &element));
        return true;
    case 5: // an element removed
        if (node.parent == nullptr)
            return false;
        node.parent->removeChildElement (&element, true);
        return true;
    case 6: // an element nested one or more levels deeper
    {
        if (node.parent == nullptr)
            return false;
        auto* outer = new juce::XmlElement (anyTag());
        auto* inner = outer;
        // Adds up to three further levels, so the element ends up inside one to four wrappers.
        for (auto levels = below (4); levels > 0; --levels)
            inner = inner->createNewChildElement (anyTag());
        // A copy goes inside because the original still belongs to its parent. The replacement
        // below deletes the original and hands the wrappers to the tree, so the copy must be made
        // first.
        inner->addChildElement (new juce::XmlElement (element));
        node.parent->replaceChildElement (&element, outer);
        return true;
    }
    case 7: // an element moved into another one
    {
        if (node.parent == nullptr)
            return false;
        auto& target = *nodes[below (nodes.size())].element;
        // The target must not be the element or lie beneath it: the copy would then be added
        // inside the subtree that is deleted next, and the content would vanish instead of moving.
        // The element's own parent is allowed, and makes it the last child.
        if (&target == &element || element.findParentElementOf (&target) != nullptr)
            return false;
        // Copied before the original is deleted, since element refers to that original.
        target.addChildElement (new juce::XmlElement (element));
        node.parent->removeChildElement (&element, true);
        return true;
    }
    case 8: // a tag renamed
        element.setTagName (anyTag());
        return true;
    case 9: // text inside (escaped on output; raw markup comes from mutateCharacters)
        element.addChildElement (juce::XmlElement::createTextElement (anyValue ({})));
        return true;
    default: // a new parameter entry
    {
        auto* entry = new juce::XmlElement ("PARAM");
        entry->setAttribute ("id", parameterIds[below (std::size (parameterIds))]);
        entry->setAttribute ("value", anyValue ({}));
        // The index runs from 0 to the number of children, so the entry can land before, between
        // or after them. Its id may repeat one already there, which gives two entries for one
        // parameter.
        element.insertChildElement (
            entry, static_cast<int> (below (static_cast<size_t> (element.getNumChildElements() + 1))));
        return true;
    }
    }
}

// Edits the serialised text directly, so the result need not be well-formed. Insertions make the
// text longer without looking at a limit; mutateText checks the size afterwards.
void StateMutator::mutateCharacters (juce::MemoryBlock& text)
{
    // The extra one lets the insertion fall at the very end and keeps an empty text valid. The
    // position counts bytes, so it can split a tag or a multi-byte character.
    const auto position = below (text.getSize() + 1);
    switch (below (6))
    {
    case 0:
        // A byte-order mark counts as one only at the start, so the drawn position is not used.
        text.insert ("\xef\xbb\xbf", 3, 0);
        break;
    case 1:
    {
        const juce::String declaration = juce::String ("<?xml version=\"1.0\" encoding=\"") +
                                         encodings[below (std::size (encodings))] + "\"?>";
        // Goes in front of whatever is there, so a text that already has a declaration ends up
        // with two.
        text.insert (declaration.toRawUTF8(), declaration.getNumBytesAsUTF8(), 0);
        break;
    }
    case 2:
    {
        const char* bytes = badUtf8[below (std::size (badUtf8))];
        // strlen gives the full length because none of these sequences contains a zero byte.
        text.insert (bytes, std::strlen (bytes), position);
        break;
    }
    case 3:
    {
        const char* reference = characterReferences[below (std::size (characterReferences))];
        text.insert (reference, std::strlen (reference), position);
        break;
    }
    case 4:
    {
        const char* markup = markupSnippets[below (std::size (markupSnippets))];
        text.insert (markup, std::strlen (markup), position);
        break;
    }
    default:
    {
        // The whole text as UTF-16, as an editor might save it.
        if (!isUtf8 (text))
            break;
        const auto string = text.toString();
        // The converted text is read through a pointer tied to string, which must therefore
        // outlive the append below.
        const auto utf16 = string.toUTF16();
        // The mark ff fe announces low byte first, which matches the units toUTF16 gives on a
        // little-endian machine.
        juce::MemoryBlock wide ("\xff\xfe", 2);
        // The count leaves out the terminator. There "<x/>" becomes 8 bytes plus the mark, 10 in
        // all, and every second byte after the mark is zero. If the result is mutated again,
        // textOf stops at the first of those and keeps three bytes.
        wide.append (utf16.getAddress(),
                     juce::CharPointer_UTF16::getBytesRequiredFor (string.getCharPointer()));
        text = wide;
        break;
    }
    }
}

// Four draws in six step away from the current value and the other two take a listed one. From
// "17.8" the steps give 18.8, 178, -17.8 and 17.85. Text that does not start with a number counts
// as 0, so the same steps then stay near zero.
juce::String StateMutator::anyValue (const juce::String& current)
{
    // Not the framework's reader: it overflows an int on a long exponent (a finding of its own).
    const auto number = std::strtod (current.toRawUTF8(), nullptr);
    switch (below (6))
    {
    case 0:
        return juce::String (number + 1.0);
    case 1:
        return juce::String (number * 10.0);
    case 2:
        return juce::String (-number);
    case 3:
        return juce::String (number + 0.05);
    default:
        return interestingValues[below (std::size (interestingValues))];
    }
}

juce::String StateMutator::anyName()
{
    return attributeNames[below (std::size (attributeNames))];
}

juce::String StateMutator::anyTag()
{
    return tagNames[below (std::size (tagNames))];
}
