#pragma once

#include <QString>

namespace quorvel {

// The form of a reference's web address that may be shown or handed out:
// http and https only, without user, password, query and fragment. Empty
// when the text has no such address.
QString publicReferenceURL(const QString& text);

// The form under which two addresses count as the same reference: host in
// lower case, tracking parameters ("utm_…", "fbclid", "gclid", "ref_src")
// removed from the query, user and password dropped (a credential must not
// travel into the index). Text that does not parse, or has no host, comes
// back unchanged but for the user and password of an authority
// ("scheme://user:pw@..."), which are cut from the text itself.
QString canonicalReferenceURL(const QString& text);

// Every address inside a free text scrubbed: web addresses take their
// public form, other addresses lose their user and password.
QString scrubbedAddresses(const QString& text);

} // namespace quorvel
