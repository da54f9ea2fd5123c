// target_fuzz - parses arbitrary bytes as a --target text, with a name service of its own (no
// lookup leaves the process). What is taken is unicast, in ascending order without repeats and
// within the bound; what is refused says why in one line.
#include "SearchTargets.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Names that end in ".many" give a whole /22 worth of addresses, others one, "fail" none.
bool Resolve(const std::string& strName, std::vector<std::uint32_t>& vOut, std::string& strError) {
    if (strName == "fail") {
        strError = "Name or service not known";
        return false;
    }
    const std::size_t nCount =
        strName.size() > 5 && strName.compare(strName.size() - 5, 5, ".many") == 0 ? 1022 : 1;
    for (std::size_t i = 0; i < nCount; ++i)
        vOut.push_back(0x0A4D0000u + static_cast<std::uint32_t>(strName.size() + i));
    vOut.push_back(0x7F000001u); // a name service may also give loopback
    return true;
}

bool IsUnicast(std::uint32_t nAddress) {
    const std::uint32_t nFirst = nAddress >> 24;
    return nFirst != 0 && nFirst < 224 && nAddress != 0xFFFFFFFFu;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string strText(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint32_t> vAddresses;
    std::string strError;
    if (!SearchTargets::ParseTarget(strText, vAddresses, strError, Resolve)) {
        if (strError.empty() || strError.find('\n') != std::string::npos)
            std::abort();
    } else {
        if (vAddresses.empty() || vAddresses.size() > SearchTargets::kMaxAddresses)
            std::abort();
        for (std::size_t i = 0; i < vAddresses.size(); ++i) {
            if (!IsUnicast(vAddresses[i]) || (i > 0 && vAddresses[i - 1] >= vAddresses[i]))
                std::abort();
        }
    }

    // The same text among others, as --target given several times.
    std::vector<std::string> vTexts;
    std::vector<std::string> vOut;
    std::size_t nStart = 0;
    while (nStart <= strText.size() && vTexts.size() < 8) {
        const std::size_t nEnd = strText.find(',', nStart);
        vTexts.push_back(strText.substr(nStart, nEnd == std::string::npos ? nEnd : nEnd - nStart));
        if (nEnd == std::string::npos)
            break;
        nStart = nEnd + 1;
    }
    if (SearchTargets::ExpandTargets(vTexts, vOut, strError, Resolve) &&
        vOut.size() > SearchTargets::kMaxAddresses)
        std::abort();
    return 0;
}
