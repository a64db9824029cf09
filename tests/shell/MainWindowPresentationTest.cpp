// Panel 5 tells whether the program watches and whether its link is secured.
#include <gtest/gtest.h>

#include "config/OConfigurationData.h"
#include "foundation/VeltEnvironment.h"
#include "shell/MainWindowPresentation.h"
#include "shell/OController.h"
#include "tests/support/Sandbox.h"

TEST(MainWindowPresentation, StatusPictureFollowsStateProtocolAndSecurity) {
    TSandbox sandbox;
    const TEnvironment environment({}, sandbox.platform);
    TConfigurationData configuration(environment);
    // A reference, so each case's writes below change the very configuration that StatusPictureOf
    // reads on the next call.
    auto& data = configuration._rData;
    // Every row sets both the protocol and the FTP secure flag, so nothing carries over from the
    // row before. The rows show that while watching, HTTP counts as secured even with lSecure
    // false and FTP only with it, and that every other state gives spNotWatching.
    const struct {
        std::int32_t state;
        TProtocolType protocol;
        bool secure;
        TStatusPicture expected;
    } cases[] = {
        {stWatching, tptHttp, false, spWatchingSecured},  {stWatching, tptFtp, true, spWatchingSecured},
        {stWatching, tptFtp, false, spWatchingPlainFtp},  {stIdle, tptFtp, false, spNotWatching},
        {stUpgradeFromWatch, tptHttp, true, spNotWatching}, {stNotConfigured, tptHttp, true, spNotWatching},
    };
    for (const auto& c : cases) {
        data.ptUploadProtocol = c.protocol;
        data.rFtpTransfer.lSecure = c.secure;
        EXPECT_EQ(StatusPictureOf(c.state, configuration), c.expected) << c.state << " " << c.protocol << c.secure;
    }
}
