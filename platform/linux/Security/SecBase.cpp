/*
 * Turns a status code into an English sentence for the user, from a fixed table or, for a code not
 * listed there, from the number itself.
 */
#include <Security/SecBase.h>
#include <Security/cssm.h>

#include "platform/linux/CoreFoundation/Values.h"

namespace {

struct Message {
    int64_t status;  // wide enough for the signed and the unsigned codes
    const char* text;
};

constexpr Message kMessages[] = {
    {errSecSuccess, "No error."},
    {errSecParam, "An argument is not valid."},
    {errSecInternalComponent, "The certificate chain could not be checked."},
    {CSSMERR_TP_CERT_EXPIRED, "A certificate has expired."},
    {CSSMERR_TP_CERT_NOT_VALID_YET, "A certificate is not valid yet."},
    {CSSMERR_TP_INVALID_ANCHOR_CERT, "The root certificate is not trusted."},
    {CSSMERR_TP_INVALID_CERTIFICATE, "The certificate chain is not valid."},
    {CSSMERR_TP_NOT_TRUSTED, "The certificate chain does not reach a root."},
    {CSSMERR_APPLETP_HOSTNAME_MISMATCH, "The certificate is for another server."},
    {CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE, "A certificate is for another purpose."},
};

}  // namespace

CFStringRef SecCopyErrorMessageString(OSStatus status, void* /*reserved*/) {
    // Narrowing the table's value brings an unsigned code into the signed form in which callers
    // pass it: 0x80010000 would be compared as -2147418112.
    for (const Message& message : kMessages) {
        if (static_cast<OSStatus>(message.status) == status)
            return zp::cf::MakeString(message.text).release();
    }
    // A status of -1, say, gives "Status -1.". As with the listed messages, the caller owns the
    // string.
    return zp::cf::MakeString("Status " + std::to_string(status) + ".").release();
}
