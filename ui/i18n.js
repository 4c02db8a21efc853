// Language script shared by the built-in pages: picks English or Turkish from the
// web view's preferred languages, installs the translation function `karvoT` on the
// page and translates the keyed markup once the document has been parsed.
(function () {
  'use strict';

  // English key -> Turkish text.
  var turkish = {
    'Sign in to Karvo': 'Karvo’e giriş yapın',
    'The same account and projects as on the web.': 'Web’dekiyle aynı hesap ve projeler.',
    'Email': 'E-posta',
    'Password': 'Şifre',
    'Sign in': 'Giriş yap',
    'or': 'ya da',
    'Other ways to sign in (Google, SSO, passkey)': 'Diğer giriş yolları (Google, SSO, geçiş anahtarı)',
    'New to Karvo?': 'Karvo’te yeni misiniz?',
    'Create an account': 'Hesap oluşturun',
    'Two-step verification': 'İki adımlı doğrulama',
    'Enter the 6-digit code from your authenticator app.': 'Doğrulayıcı uygulamanızdaki 6 haneli kodu girin.',
    'Enter one of the recovery codes you saved.': 'Kaydettiğiniz kurtarma kodlarından birini girin.',
    'Code': 'Kod',
    'Recovery code': 'Kurtarma kodu',
    'Verify': 'Doğrula',
    'Verifying…': 'Doğrulanıyor…',
    'Use a recovery code': 'Kurtarma kodu kullan',
    'Use the app code': 'Uygulama kodunu kullan',
    'Back': 'Geri',
    'Signing in…': 'Giriş yapılıyor…',
    'Cannot reach Karvo. Check your connection.': 'Karvo’e ulaşılamıyor. Bağlantınızı kontrol edin.',
    'Enter your email and password.': 'E-posta adresinizi ve şifrenizi girin.',
    'Sign-in failed. Try again.': 'Giriş yapılamadı. Tekrar deneyin.',
    'Enter the code.': 'Kodu girin.',
    'Karvo is offline': 'Karvo’e ulaşılamıyor',
    'Cannot reach Karvo': 'Karvo’e ulaşılamıyor',
    'Check your internet connection, then try again.': 'İnternet bağlantınızı kontrol edip tekrar deneyin.',
    '{host} is not answering. Check your internet connection, then try again.':
      '{host} yanıt vermiyor. İnternet bağlantınızı kontrol edip tekrar deneyin.',
    'Try again': 'Tekrar dene',
    'Karvo stopped': 'Karvo durdu',
    'Karvo stopped unexpectedly': 'Karvo beklenmedik şekilde durdu',
    'Something went wrong while showing this page. Reload to continue where you were.':
      'Bu sayfa gösterilirken bir sorun oluştu. Kaldığınız yerden devam etmek için yeniden yükleyin.',
    'Reload': 'Yeniden yükle'
  };

  // A tag names Turkish when it starts with "tr" (any case) followed by its end or
  // by a character that is not a letter, digit or underscore: "tr", "TR", "tr-TR"
  // qualify, "trv" does not.
  var TURKISH_TAG = /^tr(?![\p{L}\p{N}_])/iu;

  function preferredLanguages() {
    var nav = window.navigator || {};
    var list = nav.languages;
    if (list && typeof list.length === 'number') {
      return Array.prototype.slice.call(list);
    }
    return [nav.language];
  }

  var isTurkish = preferredLanguages().some(function (tag) {
    return typeof tag === 'string' && TURKISH_TAG.test(tag);
  });

  document.documentElement.setAttribute('lang', isTurkish ? 'tr' : 'en');

  function karvoT(key, vars) {
    var text = key;
    if (isTurkish && Object.prototype.hasOwnProperty.call(turkish, key) && turkish[key]) {
      text = turkish[key];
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
