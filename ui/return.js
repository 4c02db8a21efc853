// The pages that stand in for a service page (offline, stopped): take the window back
// to that page when the user asks, and, on a page whose body says
// data-return-when-online, when the network comes back. Read nothing but their own
// address: "server" (the service origin) and "path" (the page on it), or "page" (a
// built-in page of the same origin, for the sign-in window). A #detail element with a
// data-i18n-host key gets that text with the service's host filled in.
(function () {
  'use strict';

  var query = new URLSearchParams(window.location.search);
  var server = query.get('server'); // null when absent
  var path = query.get('path');
  var page = query.get('page');
  if (path === null || path === '') {
    path = '/';
  }

  // The absolute address to return to, or null when there is none.
  var target = null;

  function translate(key, vars) {
    if (typeof window.karvoT === 'function') {
      return window.karvoT(key, vars);
    }
    // Without the language script: fill the first "{host}" and keep the rest.
    return key.replace('{host}', function () { return vars.host; });
  }

  // Parses the service origin: only an https origin written exactly in its
  // serialised form is accepted. Returns the parsed address or null.
  function parseServer(value) {
    if (typeof value !== 'string' || value === '') {
      return null;
    }
    var parsed;
    try {
      parsed = new URL(value);
    } catch (error) {
      return null;
    }
    if (parsed.protocol !== 'https:' || parsed.origin !== value) {
      return null;
    }
    return parsed;
  }

  // The service origin followed by the failed path, when that stays on the origin.
  function returnAddress(origin, failedPath) {
    if (failedPath.charAt(0) !== '/' || failedPath.charAt(1) === '/' || failedPath.charAt(1) === '\\') {
      return null;
    }
    var address;
    try {
      address = new URL(origin.origin + failedPath);
    } catch (error) {
      return null;
    }
    return address.origin === origin.origin ? address.href : null;
  }

  // A built-in page next to this one: a plain file name, nothing that leaves the folder.
  function builtinAddress(name) {
    if (typeof name !== 'string' || !/^[a-z][a-z0-9_-]*\.html$/.test(name)) {
      return null;
    }
    return new URL(name, window.location.href).href;
  }

  var origin = parseServer(server);
  var detail = document.getElementById('detail');
  if (origin) {
    target = returnAddress(origin, path);
    if (detail && detail.hasAttribute('data-i18n-host')) {
      try {
        // host includes ":" and the port when the port is not the default one.
        var text = translate(detail.getAttribute('data-i18n-host'), { host: origin.host });
        // The language script translates keyed markup once the document has been
        // parsed; dropping the key keeps it from writing the generic text over this.
        detail.removeAttribute('data-i18n');
        detail.textContent = text;
      } catch (error) {
        target = null;
      }
    }
  } else if (server === null) {
    target = builtinAddress(page);
  }

  function retry() {
    if (target !== null) {
      window.location.assign(target);
    }
  }

  document.getElementById('retry').addEventListener('click', retry);
  if (document.body.hasAttribute('data-return-when-online')) {
    window.addEventListener('online', retry);
  }
})();
