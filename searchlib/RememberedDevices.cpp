// RememberedDevices.cpp - the remembered devices and their file.
//
// The file:
//   {"version": 1, "devices": [{"id": "...", "ip": "...", "mac": "aa:bb:cc:dd:ee:ff",
//     "host": "...", "product": "...", "vendor": "...", "firmware": "...",
//     "os_version": "...", "interface": "...", "sender": "...", "last_seen": 1700000000}, ...]}
#include "RememberedDevices.h"

#include "WakeOnLan.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using nlohmann::json;

// Keeps a list of devices by id and stores it as a JSON file that can be read back, even in part.
// Load reads the bytes, LoadFromText parses them, and each usable device goes through Remember,
// the one place that merges duplicates and holds the list to its bound. Save goes the other way:
// MostRecentFirst orders the list, WriteFileText turns it into text in chunks, and a temporary
// file takes the place of the old one. The two sides share m_strDamagedPath: a Load that fails or
// leaves something out records the path there, and a later Save to that path first moves the old
// file aside.
constexpr int kFileVersion = 1;
// The longest text kept in one field: the registry's slots hold 31 bytes, interface names 15.
constexpr std::size_t kMaxFieldBytes = 255;
// The file has three levels (object, list, device); anything deeper is dropped unread.
constexpr std::size_t kMaxDepth = 3;

// Length of the valid UTF-8 sequence at p (at most nLeft bytes), or 0 if there is none.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t nLeft) {
    // Reads p[0] unchecked, so nLeft must be at least 1; the loop in EncodeText sees to that.
    const unsigned char b0 = p[0];
    if (b0 < 0x80)
        return 1;
    std::size_t nLen = 0;
    // The second byte's range is narrowed for four lead bytes. E0 needs A0 or more and F0 needs 90
    // or more, else the form is overlong; ED stops at 9F to keep out surrogates, F4 at 8F to stay
    // within U+10FFFF. So E0 80 80 gives 0, while E2 82 AC gives 3.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        nLen = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        nLen = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        nLen = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes (80 to BF), C0 and C1 (overlong by nature) and F5 upwards cannot
        // start a sequence.
        return 0;
    }
    // The length test comes first, so p[1] is not read when a sequence is cut off at the end of
    // the text.
    if (nLen > nLeft || p[1] < lo || p[1] > hi)
        return 0;
    for (std::size_t i = 2; i < nLen; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return nLen;
}

// Takes both cases of hex digit, although EncodeText writes upper case; -1 tells DecodeText that
// this is no escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Raw bytes to valid UTF-8: invalid bytes and the backslash become \xHH.
std::string EncodeText(const std::string& strRaw) {
    // The result is valid UTF-8 whatever the input, which AppendField relies on: by default
    // nlohmann::json's dump throws on invalid UTF-8.
    static const char kHex[] = "0123456789ABCDEF";
    const auto* p = reinterpret_cast<const unsigned char*>(strRaw.data());
    std::string out;
    std::size_t nPos = 0;
    while (nPos < strRaw.size()) {
        const std::size_t nLen = Utf8SequenceLength(p + nPos, strRaw.size() - nPos);
        // The backslash is escaped too, or a device text that really holds the four characters
        // \x41 would come back as "A". It is written as \x5Cx41 and decodes to what it was. An
        // invalid byte FF becomes \xFF, and only that one byte is consumed, so a valid sequence
        // right after it is still found.
        if (nLen == 0 || p[nPos] == '\\') {
            out += "\\x";
            out += kHex[p[nPos] >> 4];
            out += kHex[p[nPos] & 0x0F];
            ++nPos;
            continue;
        }
        out.append(strRaw, nPos, nLen);
        nPos += nLen;
    }
    return out;
}

// The reverse; a backslash not followed by xHH is kept as it is.
std::string DecodeText(const std::string& strText) {
    std::string out;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        // Needs three more characters after the backslash: "\x4" at the end of the text is copied
        // as it stands, and so is "\xZZ", whose digits fail below.
        if (strText[i] == '\\' && i + 3 < strText.size() && strText[i + 1] == 'x') {
            const int nHigh = HexValue(strText[i + 2]);
            const int nLow = HexValue(strText[i + 3]);
            if (nHigh >= 0 && nLow >= 0) {
                out += static_cast<char>(nHigh * 16 + nLow);
                // Together with the loop's own ++i this steps over all four characters, so a
                // decoded backslash is not taken as the start of another escape.
                i += 3;
                continue;
            }
        }
        out += strText[i];
    }
    return out;
}

// A slot filled to its last byte has no terminator, so the length is bounded by the array's 32
// bytes instead of being left to strlen.
std::string SlotString(const char (&slot)[32]) {
    return std::string(slot, strnlen(slot, sizeof slot));
}

// Gives every stored MAC one spelling, so that Find can compare them as plain strings; text that
// ParseMac refuses becomes "".
std::string NormalisedMac(const std::string& strMac) {
    std::array<unsigned char, 6> mac{};
    return WakeOnLan::ParseMac(strMac, mac) ? WakeOnLan::FormatMac(mac) : std::string();
}

// The order used for sorting, for eviction and for choosing between devices with one MAC. Equal
// times are settled by the smaller id, and since ids are unique in the list, the order of the
// saved file does not depend on the order of insertion.
bool MoreRecent(const RememberedDevice& a, const RememberedDevice& b) {
    if (a.lastSeen != b.lastSeen)
        return a.lastSeen > b.lastSeen;
    return a.id < b.id;
}

// Callers may pass null when they do not want the reason; the return value still tells of the
// failure.
void SetError(std::string* pError, const std::string& strText) {
    if (pError != nullptr)
        *pError = strText;
}

// One text field of a device in the file; false (and strValue untouched) when it is there
// but not a text, or too long.
bool ReadText(const json& device, const char* strKey, std::string& strValue) {
    // A missing or null field counts as read and leaves strValue as it was, so it is not reported
    // as damage.
    const auto it = device.find(strKey);
    if (it == device.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    // The limit applies to the decoded bytes: 100 escaped bytes take 400 characters in the text
    // but count as 100 here.
    std::string strDecoded = DecodeText(it->get_ref<const std::string&>());
    if (strDecoded.size() > kMaxFieldBytes)
        return false;
    strValue = std::move(strDecoded);
    return true;
}

// One device of the file; false when it has no usable id (then nothing of it is kept).
// nDamaged counts the fields that could not be read.
bool ReadDevice(const json& value, RememberedDevice& device, std::size_t& nDamaged) {
    if (!value.is_object())
        return false;
    // The id is the list's key, so a device without one is skipped whole. This returns before
    // nDamaged is touched, so a skipped device is not counted a second time through its fields.
    if (!ReadText(value, "id", device.id) || device.id.empty())
        return false;
    struct Field {
        const char* strKey;
        std::string RememberedDevice::*pMember;
    };
    // A bad field costs only itself: it stays empty, is counted, and the rest of the device is
    // kept.
    static const Field kFields[] = {
        {"ip", &RememberedDevice::ip},
        {"host", &RememberedDevice::host},
        {"product", &RememberedDevice::product},
        {"vendor", &RememberedDevice::vendor},
        {"firmware", &RememberedDevice::firmware},
        {"os_version", &RememberedDevice::osVersion},
        {"interface", &RememberedDevice::interfaceName},
        {"sender", &RememberedDevice::sender},
    };
    for (const Field& f : kFields) {
        if (!ReadText(value, f.strKey, device.*f.pMember))
            ++nDamaged;
    }
    std::string strMac;
    if (!ReadText(value, "mac", strMac))
        ++nDamaged;
    // A MAC is counted at most once. If the field was not a text, strMac is still empty and the
    // check below passes it by; if it was a text but no MAC, only that check counts it.
    device.mac = NormalisedMac(strMac);
    if (!strMac.empty() && device.mac.empty())
        ++nDamaged;
    const auto seen = value.find("last_seen");
    if (seen != value.end()) {
        // Fractions, texts and null are not accepted as a time; lastSeen then keeps its default.
        if (seen->is_number_integer())
            device.lastSeen = seen->get<std::int64_t>();
        else
            ++nDamaged;
    }
    return true;
}

// strValue must be valid UTF-8, so raw device texts go through EncodeText first. The JSON escaping
// doubles the backslash that EncodeText wrote: a raw byte FF stands in the file as \\xFF, and
// parsing followed by DecodeText undoes both layers.
void AppendField(std::string& out, const char* strKey, const std::string& strValue, bool bLast) {
    out += "   \"";
    out += strKey;
    out += "\": ";
    // nlohmann::json's own escaping, the one the file was written with as a whole tree.
    out += json(strValue).dump();
    out += bLast ? "\n" : ",\n";
}

// One device as the file holds it: its fields in the order of their names, one a line.
void AppendDevice(std::string& out, const RememberedDevice& d) {
    out += "  {\n";
    AppendField(out, "firmware", EncodeText(d.firmware), false);
    AppendField(out, "host", EncodeText(d.host), false);
    AppendField(out, "id", EncodeText(d.id), false);
    AppendField(out, "interface", EncodeText(d.interfaceName), false);
    AppendField(out, "ip", EncodeText(d.ip), false);
    out += "   \"last_seen\": " + std::to_string(d.lastSeen) + ",\n";
    // Not encoded, as Remember lets only the output of NormalisedMac or "" into the list.
    AppendField(out, "mac", d.mac, false);
    AppendField(out, "os_version", EncodeText(d.osVersion), false);
    AppendField(out, "product", EncodeText(d.product), false);
    AppendField(out, "sender", EncodeText(d.sender), false);
    AppendField(out, "vendor", EncodeText(d.vendor), true);
    out += "  }";
}

// The file's text, device by device into out; flush is called whenever out holds at least
// kChunkBytes (and may empty it), so the whole text need not be held at once.
constexpr std::size_t kChunkBytes = std::size_t{16} * 1024;

// Returns false as soon as a flush fails, and formats no further devices. The final flush is made
// whatever the size, so the last part, or a short text as a whole, also gets out.
template <typename Flush>
bool WriteFileText(const std::vector<const RememberedDevice*>& vDevices, std::string& out,
                   Flush flush) {
    out += "{\n \"devices\": [";
    for (std::size_t i = 0; i < vDevices.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        AppendDevice(out, *vDevices[i]);
        // Checked only between devices, so out can pass kChunkBytes by up to one device's text.
        if (out.size() >= kChunkBytes && !flush(out))
            return false;
    }
    // An empty list is written as [] on one line, which loads back as a list with no devices.
    if (!vDevices.empty())
        out += "\n ";
    out += "],\n \"version\": " + std::to_string(kFileVersion) + "\n}\n";
    return flush(out);
}

// Makes every missing directory of the path's parent, mode 0700.
bool MakeParentDirectories(const std::string& strPath, std::string& strError) {
    // The search starts at 1 to pass over the root's slash, and the part after the last slash is
    // the file itself and is not made. For /a/b/c.json it tries /a and then /a/b.
    for (std::size_t nSlash = strPath.find('/', 1); nSlash != std::string::npos;
         nSlash = strPath.find('/', nSlash + 1)) {
        const std::string strDir = strPath.substr(0, nSlash);
        if (mkdir(strDir.c_str(), 0700) == 0)
            continue;
        // Kept at once, since the stat below may change errno.
        const int nErrno = errno;
        struct stat st {};
        // An existing directory is the usual case, and stat also accepts a link to one. Something
        // else of that name is reported as "not a directory", which says more than "file exists".
        if (nErrno == EEXIST && stat(strDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        strError = "cannot make the directory " + strDir + ": " +
                   std::strerror(nErrno == EEXIST ? ENOTDIR : nErrno);
        return false;
    }
    return true;
}

// write may take only part of the data or be interrupted by a signal, so it goes on from nDone
// until everything is written.
bool WriteAll(int nFd, const std::string& strText) {
    std::size_t nDone = 0;
    while (nDone < strText.size()) {
        const ssize_t n = write(nFd, strText.data() + nDone, strText.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nDone += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// Tries the override, then XDG_CONFIG_HOME, then HOME, then the user database. The override is
// used as given; the others count only as absolute paths, so a relative value falls through to the
// next. HOME=/home/u gives /home/u/.config/nasscout/remembered.json. Returns "" when nothing fits,
// and Save refuses that.
std::string RememberedDevices::DefaultPath() {
    const char* strOverride = std::getenv("NASSCOUT_REMEMBERED_FILE");
    if (strOverride != nullptr && *strOverride != '\0')
        return strOverride;
    const std::string strTail = "/nasscout/remembered.json";
    const char* strConfig = std::getenv("XDG_CONFIG_HOME");
    if (strConfig != nullptr && strConfig[0] == '/')
        return strConfig + strTail;
    std::string strHome;
    const char* strHomeEnv = std::getenv("HOME");
    if (strHomeEnv != nullptr && strHomeEnv[0] == '/') {
        strHome = strHomeEnv;
    } else {
        passwd entry{};
        passwd* pFound = nullptr;
        char buffer[4096];
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &pFound) == 0 &&
            pFound != nullptr && pFound->pw_dir != nullptr && pFound->pw_dir[0] == '/')
            strHome = pFound->pw_dir;
    }
    if (strHome.empty())
        return "";
    return strHome + "/.config" + strTail;
}

// The list is emptied first, so after a failure to read the file it is empty. False can also mean
// a partial success: devices that LoadFromText could read stay in the list.
bool RememberedDevices::Load(const std::string& path, std::string* error) {
    m_vDevices.clear();
    m_strDamagedPath.clear();

    const int nFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd < 0) {
        // No file yet is the normal state before the first Save: an empty list and no error. Other
        // failures mark the path, so that a later Save does not simply overwrite a file that
        // exists but could not be opened.
        if (errno == ENOENT)
            return true;
        SetError(error, "cannot read " + path + ": " + std::strerror(errno));
        m_strDamagedPath = path;
        return false;
    }
    std::string strText;
    char buffer[16384];
    int nReadErrno = 0;
    bool bTooBig = false;
    for (;;) {
        const ssize_t n = read(nFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            nReadErrno = errno;
        if (n <= 0)
            break;
        // Checked before appending, so strText does not grow beyond kMaxFileBytes whatever the
        // file's size.
        if (strText.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
            bTooBig = true;
            break;
        }
        strText.append(buffer, static_cast<std::size_t>(n));
    }
    close(nFd);
    if (bTooBig || nReadErrno != 0) {
        m_strDamagedPath = path;
        SetError(error, bTooBig ? path + " is bigger than " + std::to_string(kMaxFileBytes >> 20) +
                                      " MiB: not a list of remembered devices"
                                : "cannot read " + path + ": " + std::strerror(nReadErrno));
        return false;
    }

    if (LoadFromText(strText, path, error))
        return true;
    // Set after the call, because LoadFromText clears the mark when it starts.
    m_strDamagedPath = path;
    return false;
}

bool RememberedDevices::LoadFromText(const std::string& text, const std::string& source,
                                     std::string* error) {
    m_vDevices.clear();
    m_strDamagedPath.clear();

    // Values deeper than the file's own levels are dropped as they are parsed.
    const json::parser_callback_t keepShallow = [](int nDepth, json::parse_event_t, json&) {
        // The outermost object starts at depth 0, the list at 1, a device at 2, and a device's own
        // fields are at 3. What lies inside a container held by such a field is at 4 and is
        // dropped, so made-up nesting builds no deep tree; ReadText then refuses the field because
        // it is not a text.
        return static_cast<std::size_t>(nDepth) <= kMaxDepth;
    };
    // The last argument turns exceptions off; a syntax error gives a discarded value instead.
    json document = json::parse(text, keepShallow, false);
    if (document.is_discarded()) {
        SetError(error, source + " is not valid JSON; its devices are not remembered");
        return false;
    }
    // find works on objects only, so for any other document end() stands for "not found" and both
    // cases share one check.
    const auto list = document.is_object() ? document.find("devices") : document.end();
    if (list == document.end() || !list->is_array()) {
        SetError(error, source + " holds no list of devices; its content is not remembered");
        return false;
    }

    std::size_t nSkipped = 0, nDamaged = 0;
    for (const json& value : *list) {
        RememberedDevice device;
        if (!ReadDevice(value, device, nDamaged)) {
            ++nSkipped;
            continue;
        }
        // Goes through Remember and not straight into the vector, so a hand-edited file with one
        // id twice or with too many devices still ends up unique and within kCapacity.
        Remember(device);
    }
    if (nSkipped == 0 && nDamaged == 0)
        return true;
    // One skipped device and two bad fields give "1 unreadable device and 2 unreadable fields left
    // out". The result is false although the rest was loaded, which makes Load mark the file as
    // damaged.
    std::string strWhat;
    if (nSkipped != 0)
        strWhat = std::to_string(nSkipped) + " unreadable device" + (nSkipped == 1 ? "" : "s");
    if (nDamaged != 0)
        strWhat += (strWhat.empty() ? "" : " and ") + std::to_string(nDamaged) +
                   " unreadable field" + (nDamaged == 1 ? "" : "s");
    SetError(error, source + ": " + strWhat + " left out");
    return false;
}

bool RememberedDevices::Save(const std::string& path, std::string* error) {
    if (path.empty()) {
        SetError(error, "no place to keep the remembered devices (no home directory is known)");
        return false;
    }
    std::string strError;
    if (!MakeParentDirectories(path, strError)) {
        SetError(error, strError);
        return false;
    }

    // The temporary file lies in the same directory because rename works only within one file
    // system. Until that rename, a failed write leaves the old file as it was.
    std::string strTemp = path + ".XXXXXX";
    const int nFd = mkstemp(&strTemp[0]); // mode 0600
    if (nFd < 0) {
        SetError(error, "cannot write beside " + path + ": " + std::strerror(errno));
        return false;
    }
    fcntl(nFd, F_SETFD, FD_CLOEXEC);
    std::string strChunk;
    strChunk.reserve(kChunkBytes + 1024);
    // fsync runs only if every chunk was written, and comes before the renames, so the new name is
    // not given to data that may still be lost in a crash.
    bool bOk = WriteFileText(MostRecentFirst(), strChunk,
                             [nFd](std::string& out) {
                                 const bool bWritten = WriteAll(nFd, out);
                                 // Emptying the chunk here is what keeps memory near kChunkBytes;
                                 // ToText leaves it full, since there the chunk is the result.
                                 out.clear();
                                 return bWritten;
                             }) &&
               fsync(nFd) == 0;
    const int nWriteErrno = errno;
    if (close(nFd) != 0)
        bOk = false;
    if (!bOk) {
        unlink(strTemp.c_str());
        SetError(error, "cannot write " + strTemp + ": " + std::strerror(nWriteErrno));
        return false;
    }
    // A file that could not be read whole is kept aside, not overwritten.
    struct stat st {};
    // Applies only to the path whose Load went wrong, and only if a regular file is there now.
    // lstat does not follow links, so a symbolic link is not moved aside. An earlier .damaged file
    // is replaced by the rename.
    const bool bKeepAside =
        path == m_strDamagedPath && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (bKeepAside && rename(path.c_str(), (path + ".damaged").c_str()) != 0) {
        SetError(error, "cannot keep the unreadable " + path + " aside as " + path +
                            ".damaged: " + std::strerror(errno));
        unlink(strTemp.c_str());
        return false;
    }
    // rename puts the new file in place in one step: a reader opening the path gets the old
    // content or the new, not a half-written file.
    if (rename(strTemp.c_str(), path.c_str()) != 0) {
        SetError(error, "cannot replace " + path + ": " + std::strerror(errno));
        unlink(strTemp.c_str());
        return false;
    }
    // The path now holds a complete file, so the next Save must not move it to .damaged over the
    // one kept there.
    if (path == m_strDamagedPath)
        m_strDamagedPath.clear();
    return true;
}

std::string RememberedDevices::ToText() const {
    std::string strText;
    // The flush leaves the text alone, so all of it gathers in strText, the same text that Save
    // writes.
    WriteFileText(MostRecentFirst(), strText, [](std::string&) { return true; });
    return strText;
}

// Returns pointers to spare copying the devices. They point into m_vDevices, so they must be used
// before the list changes.
std::vector<const RememberedDevice*> RememberedDevices::MostRecentFirst() const {
    std::vector<const RememberedDevice*> vOrder;
    vOrder.reserve(m_vDevices.size());
    for (const RememberedDevice& d : m_vDevices)
        vOrder.push_back(&d);
    std::sort(
        vOrder.begin(), vOrder.end(),
        [](const RememberedDevice* a, const RememberedDevice* b) { return MoreRecent(*a, *b); });
    return vOrder;
}

void RememberedDevices::Remember(const DeviceEntry& entry, const std::string& mac) {
    RememberedDevice device;
    const deviceinfo& r = entry.record;
    device.id = SlotString(r.id);
    device.ip = SlotString(r.ip);
    device.host = SlotString(r.host);
    device.product = SlotString(r.product);
    device.vendor = SlotString(r.factory);
    device.firmware = SlotString(r.firmware);
    device.osVersion = SlotString(r.os_version);
    device.interfaceName = entry.origin.strInterface;
    device.sender = entry.origin.strSender;
    device.mac = mac;
    // A time of 0 stands for "not recorded". Left at 0 the device would rank as the oldest and be
    // the first pushed out, so the present time is used.
    device.lastSeen = entry.origin.nLastSeen != 0 ? entry.origin.nLastSeen
                                                  : static_cast<std::int64_t>(std::time(nullptr));
    Remember(device);
}

// Keeps three rules for the list: no empty id, no id twice, and at most kCapacity devices. Works
// on a copy, so the MAC can be normalised without touching the caller's device.
void RememberedDevices::Remember(const RememberedDevice& device) {
    if (device.id.empty())
        return;
    RememberedDevice incoming = device;
    incoming.mac = NormalisedMac(device.mac);

    const auto it = std::find_if(m_vDevices.begin(), m_vDevices.end(),
                                 [&](const RememberedDevice& d) { return d.id == device.id; });
    if (it == m_vDevices.end()) {
        if (m_vDevices.size() >= kCapacity) {
            // With the arguments swapped, the smallest element is the least recent one; among
            // equal times that is the one with the greatest id.
            const auto oldest =
                std::min_element(m_vDevices.begin(), m_vDevices.end(),
                                 [](const RememberedDevice& a, const RememberedDevice& b) {
                                     return MoreRecent(b, a);
                                 });
            // A device older than everything kept does not push out a newer one.
            if (!MoreRecent(incoming, *oldest))
                return;
            m_vDevices.erase(oldest);
        }
        // Room for the whole bound at once: growing by doubling would hold the old and the
        // new array together (about 250 KB instead of 170 KB at the bound); pages not yet
        // used are not touched.
        if (m_vDevices.capacity() == 0)
            m_vDevices.reserve(kCapacity);
        m_vDevices.push_back(std::move(incoming));
        return;
    }

    RememberedDevice& kept = *it;
    // Of two records of one device (a duplicate in the file, a late update), the newer wins.
    const bool bNewer = incoming.lastSeen >= kept.lastSeen;
    const RememberedDevice& newer = bNewer ? incoming : kept;
    const RememberedDevice& older = bNewer ? kept : incoming;
    // The newer record is the base and the older one only fills its gaps. If the kept record from
    // time 100 has no MAC and a late one from time 90 has, the result keeps time 100 and its own
    // texts and gains the MAC. On equal times the incoming record counts as the newer.
    RememberedDevice merged = newer;
    for (std::string RememberedDevice::*pText :
         {&RememberedDevice::ip, &RememberedDevice::mac, &RememberedDevice::host,
          &RememberedDevice::product, &RememberedDevice::vendor, &RememberedDevice::firmware,
          &RememberedDevice::osVersion}) {
        if ((merged.*pText).empty())
            merged.*pText = older.*pText;
    }
    // Where it was heard belongs to its address: kept only while that is the same.
    if (merged.ip == older.ip) {
        if (merged.interfaceName.empty())
            merged.interfaceName = older.interfaceName;
        if (merged.sender.empty())
            merged.sender = older.sender;
    }
    kept = std::move(merged);
}

// Erasing the first match is enough, since Remember keeps ids unique. The file changes only with
// the next Save.
bool RememberedDevices::Forget(const std::string& id) {
    const auto it = std::find_if(m_vDevices.begin(), m_vDevices.end(),
                                 [&](const RememberedDevice& d) { return d.id == id; });
    if (it == m_vDevices.end())
        return false;
    m_vDevices.erase(it);
    return true;
}

// Ids are tried over the whole list before any MAC, so a device whose id looks like a MAC is found
// by its id first. The pointer leads into m_vDevices: Remember, Forget or a load can make it
// invalid.
const RememberedDevice* RememberedDevices::Find(const std::string& idOrMac) const {
    for (const RememberedDevice& d : m_vDevices) {
        if (d.id == idOrMac)
            return &d;
    }
    const std::string strMac = NormalisedMac(idOrMac);
    // Without this, text that is no MAC would match every device whose MAC is not known, as both
    // are "".
    if (strMac.empty())
        return nullptr;
    const RememberedDevice* pFound = nullptr;
    for (const RememberedDevice& d : m_vDevices) {
        // Several ids may share one MAC; the most recently seen device is the one returned.
        if (d.mac == strMac && (pFound == nullptr || MoreRecent(d, *pFound)))
            pFound = &d;
    }
    return pFound;
}

// Gives copies, which stay valid when the list changes, unlike the pointers from Find.
std::vector<RememberedDevice> RememberedDevices::All() const {
    std::vector<RememberedDevice> vAll = m_vDevices;
    std::sort(vAll.begin(), vAll.end(), MoreRecent);
    return vAll;
}
