// Language script shared by the built-in pages: installs the translation function `karvoT` on
// the page and translates the keyed markup once the document has been parsed. The program picks
// the language; texts.js, which it serves for that language from its text catalogue, runs first
// and leaves the language and its texts (English key -> text) in `window.karvoTexts`.
(function () {
  'use strict';

  var catalogue = window.karvoTexts;
  var hasOwn = Object.prototype.hasOwnProperty;
  var language = catalogue && typeof catalogue.language === 'string' ? catalogue.language : 'en';
  var texts = catalogue && catalogue.texts && typeof catalogue.texts === 'object' ? catalogue.texts : {};

  document.documentElement.setAttribute('lang', language);

  function karvoT(key, vars) {
    var text = key;
    if (hasOwn.call(texts, key) && texts[key]) {
      text = texts[key];
    }
    text = String(text);
    if (vars) {
      Object.keys(vars).forEach(function (name) {
        // Plain text replacement of every occurrence, no pattern matching.
        text = text.split('{' + name + '}').join(String(vars[name]));
      });
    }
    return text;
  }

  window.karvoT = karvoT;

  function applyToMarkup() {
    var keyed = document.querySelectorAll('[data-i18n]');
    for (var i = 0; i < keyed.length; i++) {
      keyed[i].textContent = karvoT(keyed[i].getAttribute('data-i18n'));
    }
    var title = document.querySelector('title');
    if (title && title.hasAttribute('data-i18n-title')) {
      document.title = karvoT(title.getAttribute('data-i18n-title'));
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', applyToMarkup, { once: true });
  } else {
    applyToMarkup();
  }
})();
