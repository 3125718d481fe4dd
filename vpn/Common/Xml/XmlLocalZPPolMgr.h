#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <zp/Export.h>

#include "vpn/Common/Xml/LocalPolicySetting.h"
#include "vpn/Common/Xml/LocalZPPolicyInfo.h"
#include "vpn/Common/Xml/XmlMgr.h"

// Reads and generates the local policy file, in which an administrator restricts the client. The file
// lies in the main folder, so CStoragePath must exist.
//
// Any thread may create, acquire and release the instance. Nothing else takes a lock: a load must not
// run while another thread reads the record.
class ZP_EXPORT XmlLocalZPPolMgr : public XmlMgr {
public:
    // From an element's name to its value.
    using Settings = std::map<std::string, std::string>;

    // The caller releases `instance`. While one exists this fails, and `instance` is null.
    static long createSingletonInstance(XmlLocalZPPolMgr*& instance);
    // Null if nobody has created the instance.
    static XmlLocalZPPolMgr* acquireInstance();
    // The last release deletes the instance. Any other object of this class is deleted at once.
    void releaseInstance();
    static uint32_t GetAcquisitionCount();

    XmlLocalZPPolMgr();
    XmlLocalZPPolMgr(const XmlLocalZPPolMgr&) = delete;
    XmlLocalZPPolMgr& operator=(const XmlLocalZPPolMgr&) = delete;
    ~XmlLocalZPPolMgr() override;

    // Replaces the record by the file's settings. A missing file gives 0 and the defaults. A malformed
    // one fails and leaves the settings read so far. In both cases FIPS mode is off; otherwise it is what
    // the first file that this object loaded said.
    long LoadLocalZephyranePolicy();
    LocalZPPolicyInfo GetLocalPolicyInfo() const;
    void ResetLocalPolicyInfo();

    bool LocalPolicyFileExists() const;
    // `folder` ends in a slash.
    long GetLocalPolicyLocation(std::string& folder, std::string& file) const;
    long getLocalSecurityPolicyDir(std::string& folder) const;
    // Empty after a failure.
    std::string getLocalSecurityPolicyDir() const;

    // Writes the file from arguments like "fm=true"; one that cannot be used is logged and skipped.
    // Without `overwrite` an existing file stays, and the result is true. The record does not change.
    bool GenerateLocalPolicy(char** arguments, int count, bool overwrite);
    // After a failure the old file is as it was.
    bool writeLocalPolicy(const Settings& rootSettings, const Settings& updatePolicySettings) const;

    LocalPolicyMap GetPolicyTransTable() const;
    // Letter case does not count. A value that the setting lists takes the list's spelling.
    bool valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const;

    void addElement(const std::string& name) override;
    void endElement(const std::string& name) override;
    void setElementValue(const std::string& text) override;
    void addAttribute(const std::string& name, const std::string& value) override;

private:
    enum class FipsState : uint32_t { NotFixed, Enabled, Disabled };

    // How far the reading of one file has come.
    struct Reading {
        bool fipsMode = false;
        std::string currentElement;
        bool inServerList = false;
        bool inUpdatePolicy = false;
    };

    void initializePolicyMap();
    std::string findPolicyFile() const;
    void addArgument(const std::string& argument, Settings& rootSettings,
                     Settings& updatePolicySettings) const;

    FipsState m_fipsState = FipsState::NotFixed;
    Reading m_reading;
    LocalZPPolicyInfo m_policy;
    LocalPolicyMap m_policyMap;
};
