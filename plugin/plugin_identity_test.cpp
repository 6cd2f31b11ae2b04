// The plugin's identity: interface versions and their compatibility, full names, the format
// arguments of versions, types and request outcomes.
#include <gtest/gtest.h>

#include <string>

#include "core/formatting/format.h"
#include "plugin/plugin_name.h"
#include "plugin/plugin_version.h"
#include "plugin/request_outcome.h"
#include "testing/capturing_log_target.h"

namespace Brox::Client {
namespace {

using TestSupport::CapturingLogTarget;

TEST(PluginApiVersion, CompatibilityWithThePluginsOwnVersion) {
    const struct {
        PluginApiVersion host;
        bool compatible;
    } cases[] = {
        {{18, 0, 0, {}, {}}, true},     {{18, 3, 1, {}, {}}, true},  {{18, 0, 7, {}, {}}, true},
        {{19, 0, 0, {}, {}}, false},    {{17, 9, 9, {}, {}}, false}, {{0, 0, 0, {}, {}}, false},
        {{18, 0, 0, "rc1", "b"}, true},  // the strings are ignored
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCompatible(PluginVersion(), c.host), c.compatible) << c.host.ToString();
    }
    // Against a plugin of a later minor or patch: an older host minor or patch is refused.
    const PluginApiVersion plugin{18, 2, 5, {}, {}};
    // The minor decides first: 1 is below 2, so the higher patch 9 does not help.
    EXPECT_FALSE(IsCompatible(plugin, {18, 1, 9, {}, {}}));
    EXPECT_FALSE(IsCompatible(plugin, {18, 2, 4, {}, {}}));
    EXPECT_TRUE(IsCompatible(plugin, {18, 2, 5, {}, {}}));
    // With the minor already higher, 3 against 2, the patch 0 is not held against the 5.
    EXPECT_TRUE(IsCompatible(plugin, {18, 3, 0, {}, {}}));
}

TEST(PluginApiVersion, TextFormWithPreReleaseAndBuild) {
    EXPECT_EQ(PluginVersion().ToString(), "18.0.0");
    EXPECT_EQ((PluginApiVersion{1, 2, 3, "beta", {}}).ToString(), "1.2.3-beta");
    EXPECT_EQ((PluginApiVersion{1, 2, 3, {}, "77"}).ToString(), "1.2.3+77");
    EXPECT_EQ((PluginApiVersion{1, 2, 3, "rc.1", "x"}).ToString(), "1.2.3-rc.1+x");
    // The largest 32-bit unsigned value, which would come out as -1 if a part were printed as
    // signed.
    EXPECT_EQ((PluginApiVersion{4294967295u, 4294967295u, 4294967295u, {}, {}}).ToString(),
              "4294967295.4294967295.4294967295");
    EXPECT_EQ(Format("[%1|%2]", PluginVersion(), std::string("x")), "[18.0.0|x]");
    // The version also obeys width and alignment: the six characters of 18.0.0 are padded on the
    // right to eight.
    EXPECT_EQ(Format("%-8s|", PluginVersion()), "18.0.0  |");
}

TEST(PluginName, FullNameFromShortNameAndType) {
    CapturingLogTarget log;
    log.Configure({0, 0, 0, "#L|#G|#M"});
    EXPECT_EQ(GetFullNameFromShortNameAndType("gux-shutdown", "backend"), "ovq-be-gux-shutdown");
    EXPECT_EQ(GetFullNameFromShortNameAndType("x", "frontend"), "ovq-fe-x");
    // Known types log nothing, so the single line counted below can only come from the unknown
    // one.
    EXPECT_EQ(log.Writes(), 0u);

    // The type is matched with its case, so "Backend" is unknown. A name is still returned, with
    // xx in place of the type code, and the error is only logged.
    EXPECT_EQ(GetFullNameFromShortNameAndType("x", "Backend"), "ovq-xx-x");
    ASSERT_EQ(log.Writes(), 1u);
    EXPECT_EQ(log.Line(0),
              " ERROR|DBG|            Plugin Manager| GetFullNameFromShortNameAndType(\"x\", "
              "\"Backend\") called with an unknown type\n");

    const PluginName name = MakePluginName("gux-shutdown", BackendPluginType());
    EXPECT_EQ(name.fullName, "ovq-be-gux-shutdown");
    EXPECT_EQ(name.shortName, "gux-shutdown");
    EXPECT_EQ(name.type.typeName, "backend");
    EXPECT_EQ(Format("%1", FrontendPluginType()), "frontend:");
}

TEST(RequestOutcome, FormatsSuccessOrMessageAndCode) {
    EXPECT_EQ(Format("%1", RequestOutcome<void>()), "Success");
    EXPECT_EQ(Format("%1", RequestOutcome<int>(5)), "Success");
    EXPECT_EQ(Format("%1", RequestOutcome<void>(RequestError{404, "Not here"})), "Not here (404)");
    // The code is printed as signed, and a success prints neither a code nor its value, as the 5
    // above shows.
    EXPECT_EQ(Format("%1", RequestOutcome<int>(RequestError{-3, "x"})), "x (-3)");
    // An empty message gives an empty text: the code 500 is left out as well.
    EXPECT_EQ(Format("<%1>", RequestOutcome<void>(RequestError{500, ""})), "<>");
    // A long message is not cut short of the engine's own limit.
    const std::string longMessage(3000, 'm');
    // The 3000 characters and the four of " (1)" have to come out whole, 3004 in all.
    EXPECT_EQ(Format("%1", RequestOutcome<void>(RequestError{1, longMessage})),
              longMessage + " (1)");
}

}  // namespace
}  // namespace Brox::Client
