// Sign-in page: e-mail and password, the second step when the service asks for one,
// and the hand-over to the service's own web sign-in. Talks to the native program
// only through the four sign-in commands.
(function () {
  'use strict';

  // Translation function, looked up once: the language script's, or the key itself.
  var t = typeof window.karvoT === 'function' ? window.karvoT : function (key) { return key; };

  // The token of the last second-step challenge, and the second-step kind.
  var mfaToken = null;
  var mfaKind = 'totp';

  function $(id) {
    return document.getElementById(id);
  }

  // Calls a native command; a missing bridge counts as a rejected call.
  function invoke(command, args) {
    var bridge = window.__KARVO_INTERNALS__;
    if (!bridge || typeof bridge.invoke !== 'function') {
      return Promise.reject(new Error('The command bridge is not available'));
    }
    try {
      return Promise.resolve(args === undefined ? bridge.invoke(command) : bridge.invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  // Sets the element's text and hides it exactly when the text is empty or missing.
  function show(id, text) {
    var element = $(id);
    var value = text ? String(text) : '';
    element.textContent = value;
    element.hidden = value === '';
  }

  // Disables or enables a button, and replaces its text when a label is given.
  function busy(button, flag, label) {
    button.disabled = !!flag;
    if (label !== undefined && label !== null) {
      button.textContent = label;
    }
  }

  function errorText(result) {
    return result && typeof result.error === 'string' ? result.error : '';
  }

  var signinSection = $('signin');
  var mfaSection = $('mfa');
  var emailField = $('email');
  var passwordField = $('password');
  var codeField = $('code');
  var signinSubmit = $('signin-submit');
  var mfaSubmit = $('mfa-submit');

  async function submitSignIn(event) {
    event.preventDefault();
    if (signinSubmit.disabled) {
      return; // a sign-in is already in flight
    }
    var email = emailField.value.trim();
    var password = passwordField.value;
    if (email === '' || password === '') {
      show('signin-error', t('Enter your email and password.'));
      return;
    }
    busy(signinSubmit, true, t('Signing in…'));
    show('signin-error', '');
    try {
      var result = await invoke('login_submit', { email: email, password: password });
      if (result && result.ok === true) {
        // Signed in: the native side replaces this window.
      } else if (result && result.mfa) {
        mfaToken = result.mfa.token;
        signinSection.hidden = true;
        mfaSection.hidden = false;
        codeField.focus();
      } else {
        show('signin-error', errorText(result));
      }
    } catch (error) {
      show('signin-error', t('Sign-in failed. Try again.'));
    } finally {
      busy(signinSubmit, false, t('Sign in'));
    }
  }

  async function submitCode(event) {
    event.preventDefault();
    if (mfaSubmit.disabled) {
      return; // a verification is already in flight
    }
    var code = codeField.value.trim();
    if (code === '') {
      show('mfa-error', t('Enter the code.'));
      return;
    }
    busy(mfaSubmit, true, t('Verifying…'));
    show('mfa-error', '');
    try {
      var result = await invoke('login_mfa', { token: mfaToken, code: code, kind: mfaKind });
      if (!(result && result.ok === true)) {
        show('mfa-error', errorText(result));
      }
      // Signed in: the native side replaces this window.
    } catch (error) {
      show('mfa-error', t('Sign-in failed. Try again.'));
    } finally {
      busy(mfaSubmit, false, t('Verify'));
    }
  }

  function switchKind() {
    mfaKind = mfaKind === 'totp' ? 'recovery' : 'totp';
    var recovery = mfaKind === 'recovery';
    $('mfa-hint').textContent = t(recovery
      ? 'Enter one of the recovery codes you saved.'
      : 'Enter the 6-digit code from your authenticator app.');
    $('mfa-label').textContent = t(recovery ? 'Recovery code' : 'Code');
    $('mfa-kind').textContent = t(recovery ? 'Use the app code' : 'Use a recovery code');
    codeField.value = '';
    codeField.focus();
  }

  function back() {
    mfaToken = null;
    mfaSection.hidden = true;
    signinSection.hidden = false;
    passwordField.value = '';
    passwordField.focus();
  }

  function webSignIn(mode) {
    // Neither waits nor reports: on success the native side closes this window.
    invoke('login_browser', { mode: mode }).catch(function () {});
  }

  async function loadConfig() {
    var result;
    try {
      result = await invoke('login_config');
    } catch (error) {
      return; // not reported to the user
    }
    var auth = result && typeof result === 'object' ? result.auth : null;
    if (auth === null || auth === undefined) {
      show('signin-error', t('Cannot reach Karvo. Check your connection.'));
      return;
    }
    show('signin-error', '');
    $('signup-row').hidden = !auth.allowSignup;
  }

  $('signin-form').addEventListener('submit', submitSignIn);
  $('mfa-form').addEventListener('submit', submitCode);
  $('mfa-kind').addEventListener('click', switchKind);
  $('mfa-back').addEventListener('click', back);
  $('browser').addEventListener('click', function () { webSignIn('signin'); });
  $('signup').addEventListener('click', function () { webSignIn('signup'); });

  loadConfig();
})();
