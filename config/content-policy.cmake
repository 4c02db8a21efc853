# The content security policy of the built-in pages, one directive a line. Scripts and styles are
# separate files on the built-in origin; the pages reach the program through the command bridge,
# whose one address (the built-in origin and the shell's call path) is all connect-src allows.
set(KARVO_CONTENT_POLICY
  "base-uri 'none'"
  "connect-src app://localhost/.call"
  "default-src 'none'"
  "font-src 'self'"
  "form-action 'none'"
  "img-src 'self' data:"
  "script-src 'self'"
  "style-src 'self'"
)
list(JOIN KARVO_CONTENT_POLICY "; " KARVO_CONTENT_POLICY_HEADER)
