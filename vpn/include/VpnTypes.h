// The VPN client's state values. Other components rely on the numbers. Each table fills both its
// enumeration and the names that CStringUtils gives for it.
#pragma once

#include <cstdint>

#define ZP_SESSION_STATES(X) \
    X(CONNECTING, 0)         \
    X(CONNECTED, 1)          \
    X(RECONNECTING, 2)       \
    X(DISCONNECTING, 3)      \
    X(DISCONNECTED, 4)       \
    X(PAUSING, 5)            \
    X(PAUSED, 6)             \
    X(AUTHENTICATING, 7)     \
    X(SSOPOLLING, 8)         \
    X(UNDEFINED, 9)

#define ZP_SESSION_SUBSTATES(X)                  \
    X(NORMAL, 0x000)                             \
    X(INDEFINITE_DELAY, 0x001)                   \
    X(SESSION_EXPIRING, 0x002)                   \
    X(MT_DISCONNECTED_DISABLED, 0x004)           \
    X(MT_DISCONNECTED_TRUSTED_NW, 0x008)         \
    X(MT_DISCONNECTED_USER_TUNNEL_ACTIVE, 0x010) \
    X(MT_DISCONNECTED_LAUNCH_FAILED, 0x020)      \
    X(MT_DISCONNECTED_CONNECT_FAILED, 0x040)     \
    X(MT_DISCONNECTED_BAD_VPN_CONFIG, 0x080)     \
    X(MT_DISCONNECTED_SW_UP_PENDING, 0x100)      \
    X(MTU_ADJUSTMENT_PENDING, 0x200)

#define ZP_TUNNEL_SCOPES(X) \
    X(User, 0)              \
    X(Management, 1)

#define ZP_IPC_MESSAGE_IDS(X)           \
    X(MESSAGE_TYPE_BITMAP, 0)           \
    X(STARTPARMS, 1)                    \
    X(LAUNCH_CLIENT_APP, 2)             \
    X(ACK_AGENT_PRETUNNEL_RESULT, 3)    \
    X(STATISTICS, 4)                    \
    X(USER_MESSAGE, 5)                  \
    X(PROXYAUTH, 6)                     \
    X(LOCALLAN, 7)                      \
    X(BAD_VPN_CONFIG, 8)                \
    X(ACK_DOWNLOADERRESULT, 9)          \
    X(CMD_RESETSTATS, 10)               \
    X(CMD_DISCONNECT, 11)               \
    X(ACK_DEPOT_INCAPABLE, 12)          \
    X(IPC_CLOSING, 13)                  \
    X(CERTIFICATE_AUTH, 14)             \
    X(STATE, 15)                        \
    X(SESSION_INFO, 16)                 \
    X(PREFERENCE_UPDATE, 17)            \
    X(ACK_AGENT_PREFUPDT_RESULT, 18)    \
    X(CONNECTIFCDATA, 19)               \
    X(API_CMD_INITIATE_CONNECT, 20)     \
    X(NAPT_CONNECT_FAILURE, 21)         \
    X(API_CMD_HOST_SELECTION, 22)       \
    X(NAPT_CONNECT_HOST, 23)            \
    X(USER_AUTHENTICATION, 24)          \
    X(REQUEST_DNLDR_ARGS, 25)           \
    X(DOWNLOADER_ARGS, 26)              \
    X(SCEP, 27)                         \
    X(REDIRECT, 28)                     \
    X(KEY_EXCHANGE, 29)                 \
    X(CONNECT_FAILURE, 30)              \
    X(NAAT_SCEP_INITIATE, 31)           \
    X(NAPT_CONNECT_CANCELED, 32)        \
    X(DOWNLOADER_PROGRESS, 33)          \
    X(API_CMD_WARN_CERT_EXPIRY, 34)     \
    X(RETIRED_001, 35)                  \
    X(RETIRED_002, 36)                  \
    X(NAPT_LOCAL_POLICY_UPDATE, 37)     \
    X(REQUEST_DNLDR_ARGS_MGMT, 38)      \
    X(DOWNLOADER_PROMPT, 39)            \
    X(DOWNLOADER_PROMPT_RESPONSE, 40)   \
    X(MINOR_DOWNLOADER_OP_REQUEST, 41)  \
    X(MINOR_DOWNLOADER_OP_RESPONSE, 42) \
    X(NAPT_EXTERNAL_SSO_TOKEN, 43)      \
    X(NAPT_SERVER_CERT_ACCEPTABLE, 44)  \
    X(EVENT_NOTIFICATION, 45)

#define ZP_ENUMERATOR(name, value) name = (value),
enum class STATE : int32_t { ZP_SESSION_STATES(ZP_ENUMERATOR) };
enum class VPNCON_SUBSTATE : int32_t { ZP_SESSION_SUBSTATES(ZP_ENUMERATOR) };
enum class VPN_TUNNEL_SCOPE : int32_t { ZP_TUNNEL_SCOPES(ZP_ENUMERATOR) };
enum class IPC_MESSAGE_ID : int32_t { ZP_IPC_MESSAGE_IDS(ZP_ENUMERATOR) };
#undef ZP_ENUMERATOR
