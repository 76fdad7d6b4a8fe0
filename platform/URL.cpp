// Parsing scheme://user:password@host:port/path URLs.
#include "URL.h"

#include <cctype>

namespace osk {
namespace {

bool isSchemeText(const std::string& scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])))
        return false;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// Replaces each %XX of `text` by its byte; false for a broken escape.
bool decodePercent(std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return false;
        decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    text = decoded;
    return true;
}

} // namespace

URL::URL(const std::string& text) {
    m_valid = parse(text);
    if (!m_valid) {
        m_protocol.clear();
        m_host.clear();
        m_path.clear();
        m_port = 0;
    }
}

bool URL::parse(const std::string& text) {
    size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos || !isSchemeText(text.substr(0, schemeEnd)))
        return false;
    m_protocol = text.substr(0, schemeEnd);

    size_t authorityStart = schemeEnd + 3;
    size_t pathStart = text.find('/', authorityStart);
    std::string authority = text.substr(authorityStart, pathStart == std::string::npos ? std::string::npos
                                                                                     : pathStart - authorityStart);
    if (pathStart != std::string::npos)
        m_path = text.substr(pathStart + 1);

    size_t userEnd = authority.rfind('@');
    std::string hostPort = userEnd == std::string::npos ? authority : authority.substr(userEnd + 1);

    std::string port;
    if (!hostPort.empty() && hostPort[0] == '[') {
        size_t close = hostPort.find(']');
        if (close == std::string::npos)
            return false;
        m_host = hostPort.substr(1, close - 1);
        std::string rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            port = rest.substr(1);
        }
    } else {
        size_t colon = hostPort.find(':');
        m_host = hostPort.substr(0, colon);
        if (colon != std::string::npos)
            port = hostPort.substr(colon + 1);
    }
    if (!decodePercent(m_host) || !decodePercent(m_path))
        return false;

    if (port.empty())
        return true;
    if (port.size() > 5)
        return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    m_port = std::stoi(port);
    return m_port <= 65535;
}

} // namespace osk
