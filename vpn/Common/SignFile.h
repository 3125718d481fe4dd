// Signed shell scripts and XML files. The body has three fields, each a key followed by a value of fixed
// width; an unsigned file holds the placeholders (the "Default" texts below) in their place:
//
//     #!/bin/sh
//     BASH_BASE_SIZE=0x000001a4                     the body's length; in XML, PELLANDRA_ZP_BASE_SIZE=
//     PELLANDRA_ZP_TIMESTAMP=0x0000000065920080
//     PELLANDRA_ZP_OBJNAME=setup.sh                 filled up with spaces to 256 characters
//     ...
//     exit
//
// A field counts only inside the body. After the body comes the trailer: a script has the code-signing
// block as it is, and an XML file has <!--PELLANDRA_ZP_BASE64_SIGNATURE=the block in Base64-->.
//
// The trailer is not signed, and anyone can add to it. So a signed script must end in `exit` and a line
// feed, or the shell would go on to run the trailer, and a reader of signed XML should parse only what
// GetBinary gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <zp/Export.h>

#include "vpn/Common/SignFileInterface.h"
#include "vpn/Common/TLV/CodeSignTlv.h"

class ZP_EXPORT CSignFile : public ISignFileInterface {
public:
    enum SignFileType { SIGN_FILE_NOT_SIGNABLE = 0, SIGN_FILE_SCRIPT = 2, SIGN_FILE_XML = 3 };

    static constexpr char m_szBashHeader_bash[] = "#!/bin/bash";
    static constexpr char m_szBashHeader_sh[] = "#!/bin/sh";
    static constexpr char m_szXmlHeader[] = "<?xml version=";
    static constexpr char m_szBashSizeVariable[] = "BASH_BASE_SIZE=";
    static constexpr char m_szBashSizeVariableDefault[] = "0x00000000";
    static constexpr char m_szPellandraZPBaseSizeVar[] = "PELLANDRA_ZP_BASE_SIZE=";
    static constexpr char m_szPellandraZPBaseSizeVarDefault[] = "0x00000000";
    static constexpr char m_szPellandraZPTimestampVar[] = "PELLANDRA_ZP_TIMESTAMP=";
    static constexpr char m_szPellandraZPTimestampVarDefault[] = "0x0000000000000000";
    static constexpr char m_szPellandraZPObjnameVar[] = "PELLANDRA_ZP_OBJNAME=";
    static constexpr char m_szPellandraZPObjnameVarDefault[] =
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
        "1234567890123456";
    static constexpr char m_szPellandraZPSignatureVar[] = "PELLANDRA_ZP_SIGNATURE=";
    static constexpr char m_szPellandraZPBase64SignatureVar[] = "PELLANDRA_ZP_BASE64_SIGNATURE=";
    static constexpr char m_szXmlCommentPrefix[] = "<!--";
    static constexpr char m_szXmlCommentPostfix[] = "-->";

    // Reads the file and fills in its size field; a size of 0 means that all of it is body. A file without
    // a trailer opens too, and leaves the held block as it was: a verifier must use a new object for
    // each file. After a failure no file is held.
    long Open(const char* path) override;
    long GetBinary(const uint8_t*& data, uint32_t& length) const override;
    long GetTlv(CCodeSignTlv& block) const override;
    long SetTlv(const CCodeSignTlv& block) override;
    // Writes the body and a trailer made of the held block, whole or not at all.
    long Write(const char* path) const override;

    // A missing field gives GLOBAL_ERROR_BAD_HANDLE and any other failure GLOBAL_ERROR_UNKNOWN. A name is
    // read up to its first space.
    long SetTimestamp(unsigned long long value) override;
    long GetTimestamp(unsigned long long& value) const override;
    long SetObjname(const std::string& name) override;
    long GetObjname(std::string& name) const override;

    long getFileType(SignFileType& type) const;
    bool isBashFile() const;
    bool isXmlFile() const;
    // Always false: executables are signed by the platform's means.
    bool isElfFile() const;

    // Forgets the file, but not the block.
    void ClearPrivateData();

    // These look at the first 12 and 15 bytes of a file, and are false for a shorter one.
    static bool IsBashFile(const char* path);
    static bool IsXmlFile(const char* path);

private:
    struct Field;

    static bool beginsAsSignable(const std::string& head);
    long splitFile();
    long setSignatureBuffer(std::string_view trailer);
    long getSignatureBuffer(std::string& trailer) const;

    const Field& sizeField() const;
    long getBinaryLength(uint32_t& length) const;
    long setBinaryLength(uint32_t length);
    std::string_view fieldArea() const;
    long getStringValueOffset(const Field& field, size_t& offset) const;
    long findValue(const Field& field, size_t& offset) const;
    long getStringValue(const Field& field, std::string_view& value) const;
    long setStringValue(const Field& field, std::string text);

    std::string m_file;
    uint32_t m_bodyLength = 0;
    CCodeSignTlv m_block;
};
