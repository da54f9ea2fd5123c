// libmosquitto opened on first use: the file the build names is there and has every function
// the client calls, so the broker modes do not first fail at a user's connect.
#include "MosquittoLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(MosquittoLibraryTest, OpensWithEveryFunctionOnce) {
    std::string strError;
    const MosquittoLibrary* pLib = MosquittoLibrary::Load(strError);
    ASSERT_NE(pLib, nullptr) << strError;
#define NASSCOUT_EXPECT_FOUND(name) EXPECT_NE(pLib->name, nullptr) << #name;
    NASSCOUT_MOSQUITTO_FUNCTIONS(NASSCOUT_EXPECT_FOUND)
#undef NASSCOUT_EXPECT_FOUND
    EXPECT_EQ(MosquittoLibrary::Load(strError), pLib);
    // Initialised: a client can be made and freed.
    mosquitto* pMosq = pLib->mosquitto_new(nullptr, true, nullptr);
    ASSERT_NE(pMosq, nullptr);
    pLib->mosquitto_destroy(pMosq);
}

} // namespace
