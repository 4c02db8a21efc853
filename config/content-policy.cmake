# The content security policy of the built-in pages, one directive a line. Scripts and styles are
# separate files on the built-in origin; the pages reach the program through script messages,
# which need no network source, so connect-src allows nothing.
set(KARVO_CONTENT_POLICY
  "base-uri 'none'"
  "connect-src 'none'"
  "default-src 'none'"
  "font-src 'self'"
  "form-action 'none'"
  "img-src 'self' data:"
  "script-src 'self'"
  "style-src 'self'"
)
list(JOIN KARVO_CONTENT_POLICY "; " KARVO_CONTENT_POLICY_HEADER)
