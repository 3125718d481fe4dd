// A browser helper without a window. It follows the redirects from the start URL, up to the final URL if
// there is one, and reports the cookie that it was asked for. Its time-out counts in seconds. Why a page
// could not be reached goes to standard error, which it shares with the host.

#include <chrono>
#include <iostream>
#include <vector>

#include <boost/algorithm/string/split.hpp>
#include <curl/curl.h>

#include <zp/Owner.h>

#include "examples/Channel.h"

namespace {

using example::Member;
using example::ResultJson;
using Clock = std::chrono::steady_clock;

constexpr int kMostRedirects = 20;
constexpr std::chrono::seconds kDefaultTimeout{30};
constexpr long kFirstHttpError = 400;

// One visit to a site, with a cookie jar of its own.
class Visit {
public:
    explicit Visit(const std::string& userAgent) {
        if (!m_curl)
            throw std::runtime_error("curl_easy_init failed");
        curl_easy_setopt(m_curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_curl.get(), CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(m_curl.get(), CURLOPT_USERAGENT, userAgent.c_str());
        curl_easy_setopt(m_curl.get(), CURLOPT_WRITEFUNCTION, Ignore);
        curl_easy_setopt(m_curl.get(), CURLOPT_ERRORBUFFER, m_error);
    }

    // Returns the name of the result.
    const char* Navigate(std::string url, const std::string& finalUrl, Clock::time_point deadline) {
        for (int redirects = 0; redirects <= kMostRedirects; ++redirects) {
            if (const CURLcode error = fetch(url, deadline)) {
                // The buffer has the details, such as the address or the certificate's fault.
                Failed(*m_error ? m_error : curl_easy_strerror(error));
                return ResultFor(error);
            }

            long status = 0;
            char* next = nullptr;
            curl_easy_getinfo(m_curl.get(), CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(m_curl.get(), CURLINFO_REDIRECT_URL, &next);
            if (!next || url == finalUrl) {
                if (status < kFirstHttpError)
                    return "success";
                Failed("HTTP status " + std::to_string(status));
                return "error_navi";
            }
            url = next;
        }
        Failed("more than " + std::to_string(kMostRedirects) + " redirects");
        return "error_navi";
    }

    std::optional<std::string> Cookie(const std::string& name) const {
        curl_slist* list = nullptr;
        curl_easy_getinfo(m_curl.get(), CURLINFO_COOKIELIST, &list);
        const zp::Owner<curl_slist, curl_slist_free_all> cookies(list);

        // Seven fields between tabs, of which the name and the value come last.
        for (const curl_slist* cookie = list; cookie; cookie = cookie->next) {
            std::vector<std::string> fields;
            boost::split(fields, std::string(cookie->data), [](char c) { return c == '\t'; });
            if (fields.size() == 7 && !name.empty() && fields[5] == name)
                return fields[6];
        }
        return std::nullopt;
    }

private:
    static size_t Ignore(char* /*data*/, size_t size, size_t count, void* /*context*/) {
        return size * count;
    }

    // The link itself stays out of it: a sign-on link may carry a secret.
    static void Failed(const std::string& why) { std::cerr << "helper: navigation failed: " << why << '\n'; }

    static const char* ResultFor(CURLcode error) {
        if (error == CURLE_OPERATION_TIMEDOUT)
            return "error_timeout";
        return error == CURLE_PEER_FAILED_VERIFICATION ? "error_cert" : "error_navi";
    }

    CURLcode fetch(const std::string& url, Clock::time_point deadline) {
        const long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        *m_error = '\0';
        if (left <= 0)
            return CURLE_OPERATION_TIMEDOUT;
        curl_easy_setopt(m_curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl.get(), CURLOPT_TIMEOUT_MS, left);
        return curl_easy_perform(m_curl.get());
    }

    zp::Owner<CURL, curl_easy_cleanup> m_curl{curl_easy_init()};
    char m_error[CURL_ERROR_SIZE] = {};
};

std::string Browse(const std::string& operation) {
    const std::chrono::seconds timeout(std::stoul("0" + Member(operation, "timeout")));
    Visit visit(Member(operation, "user_agent"));
    const std::string outcome =
        visit.Navigate(Member(operation, "url"), Member(operation, "final_url"),
                       Clock::now() + (timeout.count() > 0 ? timeout : kDefaultTimeout));
    if (outcome != "success" || Member(operation, "operation") == "browse")
        return ResultJson(outcome);

    if (const auto complaint = visit.Cookie(Member(operation, "error_cookie_name")))
        return ResultJson("error_cookie", *complaint);
    const auto cookie = visit.Cookie(Member(operation, "cookie_name"));
    return cookie ? ResultJson("success_with_cookie", *cookie) : ResultJson("error_cookie");
}

void Serve(example::Channel& plugin) {
    plugin.SendResult(ResultJson("ready"));
    while (const auto frame = plugin.Receive()) {
        // Without a page there is nothing to post to or inject into, and nothing to show or hide.
        const std::string operation =
            frame->id == example::kOperation ? Member(frame->payload, "operation") : "";
        if (operation == "terminate")
            return;
        if (operation == "reset") {
            plugin.SendResult(ResultJson("ready"));
        } else if (operation == "browse" || operation == "browse_for_cookie") {
            const std::string result = Browse(frame->payload);
            plugin.SendResult(result.size() <= example::kLargestResult ? result : ResultJson("error_cookie"));
        } else if (operation == "undefined") {
            plugin.SendResult(ResultJson("error_unknown"));
        }
    }
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " PORT\n";
        return 2;
    }
    example::Channel plugin(static_cast<uint16_t>(std::stoul(argv[1])));
    Serve(plugin);
    return 0;
} catch (const std::exception& exception) {
    std::cerr << "helper: " << exception.what() << '\n';
    return 1;
}
