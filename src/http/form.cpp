/*
 * Turns name and value pairs into one form body, escaping both sides so that a "&" or "=" inside a
 * value cannot pass for a separator.
 */
#include "http/form.h"

namespace lkl::http {

std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so bytes from 0x80 up stay positive and c >> 4 stays within 0 to 15.
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '*' || c == '-' || c == '.' || c == '_';
        if (plain) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // "&" is 0x26: high half 2, low half 6, giving "%26".
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

Body form_body(const std::vector<FormField>& fields) {
    Body body{"application/x-www-form-urlencoded", {}};
    for (const FormField& field : fields) {
        // Empty only before the first field, since each field adds at least "=".
        if (!body.bytes.empty())
            body.bytes += '&';
        body.bytes += form_encode(field.name);
        body.bytes += '=';
        body.bytes += form_encode(field.value);
    }
    return body;
}

}  // namespace lkl::http
