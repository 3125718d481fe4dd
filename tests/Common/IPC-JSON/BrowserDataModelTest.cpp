#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "tests/support/SmallStack.h"
#include "tests/support/Timing.h"
#include "vpn/Common/IPC-JSON/BrowserDataModel.h"

namespace zp::test {
namespace {

CBrowserOperation Full(WebHelperOperation operation) {
    return {operation, WebHelperVisibility::ShowTopmost, 90, "a/b", "end", "c", "e", "ua", "Tür \"1\"", true,
            "o"};
}

std::string Json(const IJSONIpcMessage& message) {
    std::string json = "stale";
    return message.Serialize(json) ? json : "failed" + json;
}

TEST(BrowserDataModel, EachOperationWritesItsOwnMembers) {
    const std::string texts =
        R"("url":"a\/b","final_url":"end","cookie_name":"c","error_cookie_name":"e","user_agent":"ua",)"
        R"("options":"o"})"
        "\n";
    const std::pair<int, std::string> cases[] = {
        {0, R"({"operation":"browse","show":"show_topmost","timeout":"90","title":"Tür \"1\"",)" + texts},
        {-1, R"({"operation":"browse_for_cookie","show":"show_topmost","title":"Tür \"1\"",)" + texts},
        {-2, R"({"operation":"terminate",)" + texts},
        {-3, R"({"operation":"reset",)" + texts},
        {-4, R"({"operation":"set_visibility","show":"show_topmost",)" + texts},
        {7, "failed"},
    };
    for (const auto& [operation, json] : cases)
        EXPECT_EQ(Json(Full(WebHelperOperation{operation})), json);
    EXPECT_EQ(Json(CBrowserOperation()), "{\"operation\":\"undefined\"}\n");
}

TEST(BrowserDataModel, AnOperationReadsBackAndClears) {
    const std::string json = Json(Full(WebHelperOperation::Browse));
    CBrowserOperation operation;
    ASSERT_TRUE(operation.Deserialize(json));
    EXPECT_EQ(Json(operation), json);
    EXPECT_FALSE(operation.IsExternalBrowser());

    operation.Clear();
    EXPECT_EQ(Json(operation), "{\"operation\":\"undefined\",\"options\":\"o\"}\n");
    EXPECT_EQ(operation.GetTimeout(), 90U);

    for (const std::string timeout : {"", "soon", "12x", "-1", "4294967296"}) {
        ASSERT_TRUE(operation.Deserialize(R"({"x":"y","operation":"browse","timeout":")" + timeout + "\"}"));
        EXPECT_EQ(operation.GetTimeout(), 0U) << timeout;
        EXPECT_EQ(operation.GetVisibility(), WebHelperVisibility::Hide);
    }
}

// The helper reads what Boost's writer wrote before, so each byte keeps its form, whether or not it is
// escaped; and what the writer escapes reads back as it was.
TEST(BrowserDataModel, EveryByteIsWrittenInItsUsualFormAndReadsBack) {
    std::string bytes;
    for (int byte = 0; byte <= 0xFF; ++byte)
        bytes += static_cast<char>(byte);
    const std::string ascii = bytes.substr(1, 0x7F);
    const auto reset = [](const std::string& url, const std::string& userAgent) {
        return CBrowserOperation(WebHelperOperation::Reset, WebHelperVisibility::Hide, 0, url, {}, {}, {},
                                 userAgent, {}, false, {});
    };

    boost::property_tree::ptree members;
    members.push_back({"operation", boost::property_tree::ptree("reset")});
    members.push_back({"url", boost::property_tree::ptree(bytes)});
    members.push_back({"user_agent", boost::property_tree::ptree(ascii)});
    std::ostringstream usual;
    boost::property_tree::write_json(usual, members, /*pretty=*/false);
    EXPECT_EQ(Json(reset(bytes, ascii)), usual.str());

    // The reader takes text in UTF-8 only.
    CBrowserOperation read;
    ASSERT_TRUE(read.Deserialize(Json(reset({}, ascii))));
    EXPECT_EQ(std::string(read.GetUserAgent()), ascii);
}

TEST(BrowserDataModel, TheFirstOfTwoMembersOfOneNameCounts) {
    CBrowserResult result;
    ASSERT_TRUE(result.Deserialize(R"({"cookie_value":{"a":"b"},"result":"ready","result":"x"})"));
    EXPECT_EQ(result.GetResult(), WebHelperResult::Ready);
    EXPECT_STREQ(result.GetCookieValue(), "");
}

TEST(BrowserDataModel, AnOperationWithoutANameIsRefused) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "Caught deserialization exception"},
        {"{}", "Undefined browser operation type."},
        {R"({"operation":"Browse"})", "Undefined browser operation type."},
        {R"({"operation":"undefined"})", "Undefined browser operation type."},
        {R"({"operation":"browse","show":"undefined"})", "Undefined browser visibility type."},
    };
    LogCapture log;
    for (const auto& [json, complaint] : cases) {
        log.Clear();
        EXPECT_FALSE(CBrowserOperation().Deserialize(json)) << json;
        EXPECT_TRUE(log.Has('E', complaint)) << json;
    }
}

TEST(BrowserDataModel, AResultReadsBackUnlessItIsUndefined) {
    const std::string json = R"({"result":"success_with_cookie","cookie_value":"v","web_message":"m"})"
                             "\n";
    CBrowserResult result;
    ASSERT_TRUE(result.Deserialize(json));
    EXPECT_EQ(static_cast<int>(result.GetResult()), -3);
    EXPECT_EQ(Json(result), json);

    EXPECT_FALSE(result.Deserialize(Json(CBrowserResult())));
    EXPECT_EQ(result.GetResult(), WebHelperResult::Undefined);
    EXPECT_STREQ(result.GetCookieValue(), "v");
    EXPECT_EQ(Json(CBrowserResult(WebHelperResult{1})), "failed");
}

// The reader descends once for each bracket, and a caller may hand over text of any length.
TEST(BrowserDataModel, DeepTextIsRefusedUnread) {
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string ready = R"({"result":"ready","more":)";
    const std::string inString = std::string(100, '[');
    const std::pair<std::string, bool> cases[] = {
        {ready + nested(63) + "}", true},
        {ready + nested(64) + "}", false},
        {ready + R"("\\",)" + R"("x":)" + nested(64) + "}", false},
        {R"({"result":"ready","web_message":"\")" + inString + "\"}", true},
        {std::string(60'000, '['), false},
        {std::string(60'000, '{'), false},
    };
    LogCapture log;
    for (const auto& [json, readable] : cases) {
        log.Clear();
        OnSmallStack([&, &json = json, &readable = readable] {
            EXPECT_EQ(CBrowserResult().Deserialize(json), readable) << json.substr(0, 40);
            CBrowserOperation operation;
            EXPECT_FALSE(operation.Deserialize(json));
        });
        EXPECT_EQ(log.Has('E', "Caught deserialization exception"), !readable) << log.Text();
    }

    CBrowserResult result;
    ASSERT_TRUE(result.Deserialize(R"({"result":"ready","web_message":"\")" + inString + "\"}"));
    EXPECT_EQ(result.GetWebMessage(), "\"" + inString);
}

TEST(BrowserDataModel, ALargeTextIsRefusedUnread) {
    std::string large = "[1";
    while (large.size() < 20'000'000)
        large += ",1";
    large += "]";
    const std::string message(64 * 1024 - 48, 'm');
    const std::string largest = R"({"operation":"browse","url":")" + message + R"(","result":"ready"})";
    ASSERT_LE(largest.size(), 64U * 1024);

    LogCapture log;
    int64_t taken = 0;
    OnSmallStack([&] {
        taken = ProcessorMillisecondsTakenBy([&] {
            EXPECT_FALSE(CBrowserResult().Deserialize(large));
            EXPECT_FALSE(CBrowserOperation().Deserialize(large));
            EXPECT_FALSE(CBrowserResult().Deserialize(largest + std::string(64 * 1024, ' ')));
        });
        CBrowserOperation operation;
        EXPECT_TRUE(operation.Deserialize(largest));
        EXPECT_EQ(operation.GetURL(), message);
        EXPECT_TRUE(CBrowserResult().Deserialize(largest));
    });
    EXPECT_LT(taken, 1000);
    EXPECT_TRUE(log.Has('E', "The browser message is larger than 65536 bytes."));
}

}  // namespace
}  // namespace zp::test
