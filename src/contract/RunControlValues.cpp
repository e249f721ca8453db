// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunControlValues.h"

namespace corvane {

namespace {

// Certificates and certificate directories must lie under one of these prefixes. Each ends in '/',
// so a prefix match cannot accept a neighbouring directory whose name merely begins the same, such
// as "/etc/sslx/".
constexpr std::string_view kCertificatePlaces[] = {
    "/etc/ssl/",
    "/etc/fetchmail/",
    "/usr/share/ca-certificates/",
    "/usr/local/share/ca-certificates/",
};
// Keys may lie only under this narrower list, which is used only for TlsFile::Key.
constexpr std::string_view kKeyPlaces[] = {
    "/etc/ssl/private/",
    "/etc/fetchmail/",
};

// A '.' passes here, so "." and ".." components are refused by the component loop in
// tlsFileRefusal, not by this test.
bool plainPathCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-' || c == '+' || c == '/';
}

// The places are joined with commas, and "or" comes before the last one. Two places give
// "/etc/ssl/private/ or /etc/fetchmail/". Four give "a, b, c or d".
template <size_t N>
std::string joined(const std::string_view (&places)[N])
{
    std::string out;
    for (size_t i = 0; i < N; ++i) {
        if (i > 0)
            out += i + 1 == N ? " or " : ", ";
        out += places[i];
    }
    return out;
}

} // namespace

std::string tlsFilePlaces(TlsFile kind)
{
    return kind == TlsFile::Key ? joined(kKeyPlaces) : joined(kCertificatePlaces);
}

std::string tlsFileRefusal(TlsFile kind, std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return "must be an absolute path";
    for (const char c : path)
        if (!plainPathCharacter(c))
            return "may hold only letters, digits and the characters . _ - + /";
    // Component by component: none empty (a doubled slash), "." or "..".
    for (size_t begin = 1; begin <= path.size();) {
        // The scan starts after the leading '/'. For "/etc/ssl/x", begin takes the values 1, 5 and
        // 9, reading "etc", "ssl" and then "x" up to the end.
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        // An empty part is refused only before a later '/', so "/etc//x" fails while a trailing
        // slash, as in "/etc/ssl/", passes.
        if ((part.empty() && end != path.size()) || part == "." || part == "..")
            return "must name its place plainly, without \".\", \"..\" or \"//\"";
        begin = end + 1;
    }
    bool inside = false;
    if (kind == TlsFile::Key) {
        for (const std::string_view place : kKeyPlaces)
            inside = inside || (path.size() > place.size() && path.substr(0, place.size()) == place);
    } else {
        for (const std::string_view place : kCertificatePlaces)
            inside = inside || (path.size() > place.size() && path.substr(0, place.size()) == place);
    }
    if (!inside)
        return "must lie under " + tlsFilePlaces(kind);
    return {};
}

} // namespace corvane
