// karvo-devservice: runs the stand-in Karvo service on loopback for demos and manual testing.

#include "devservice/stand_in_service.hpp"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

namespace {

using karvo::devservice::DemoAccount;

// Hands `status` back so that main can print and leave in one statement: 0 on standard output for
// --help, 2 on standard error for a bad command line.
int usage(std::ostream& out, int status) {
    out << "usage: karvo-devservice --certs DIR [--port N] [--session-cookie]\n"
           "  --certs DIR       folder with server.pem and server.key (scripts/make-dev-certs.sh DIR)\n"
           "  --port N          port on 127.0.0.1, default 8443 (0: any free port)\n"
           "  --session-cookie  the sign-in cookie has no expiry (it ends with the browser session),\n"
           "                    as many web frameworks set it; without it, it lasts 30 days\n";
    return status;
}

void print_account(const DemoAccount& account) {
    std::cout << "  " << account.email << " / " << account.password << "  (" << account.name << ", organisation "
              << account.org_name << " " << account.org_id << ")\n";
}

std::string current_code() {
    return karvo::devservice::totp_code(karvo::devservice::two_step_account.totp_secret,
                                        std::chrono::system_clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    std::string certs;
    int port = 8443;
    bool session_cookie = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return usage(std::cout, 0);
        if (arg == "--session-cookie") {
            session_cookie = true;
            continue;
        }
        // Whatever gets past the flags above takes a value, so an option at the end of the line is
        // refused here before argv is read past its last argument.
        if (i + 1 >= argc) return usage(std::cerr, 2);
        const std::string_view value = argv[++i];
        if (arg == "--certs") {
            certs = value;
        } else if (arg == "--port") {
            // from_chars stops at the first character that is no digit, so "80x" parses as 80 but
            // leaves `end` short of the end, and the comparison refuses it. An empty value fails
            // through `error`.
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc{} || end != value.data() + value.size() || port < 0 || port > 65535)
                return usage(std::cerr, 2);
        } else {
            return usage(std::cerr, 2);
        }
    }
    if (certs.empty()) return usage(std::cerr, 2);

    // Blocked before the server starts its threads, so only sigtimedwait below sees them.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    karvo::devservice::StandInService::Options options{certs + "/server.pem", certs + "/server.key", "127.0.0.1", port};
    // The option is worded the other way round from the setting: giving --session-cookie turns the
    // lifetime off.
    options.session_cookie.persistent = !session_cookie;
    karvo::devservice::StandInService service(std::move(options));
    // Must come before origin() is printed: with --port 0 the real port is known only once the
    // service has bound one.
    if (!service.start()) {
        std::cerr << "karvo-devservice: cannot serve on 127.0.0.1:" << port << " with the certificate in " << certs
                  << " (is the port taken, or are server.pem/server.key missing?)\n";
        return 1;
    }

    const auto& two_step = karvo::devservice::two_step_account;
    std::cout << "Karvo stand-in service at " << service.origin() << "\n"
              << "Certificates are signed by " << certs << "/ca.pem; trust it to connect without warnings.\n\n"
              << "Password sign-in:\n";
    print_account(karvo::devservice::plain_account);
    std::cout << "Two-step sign-in:\n";
    print_account(two_step);
    std::cout << "  TOTP secret: " << two_step.totp_secret << "\n  code now: " << current_code()
              << " (a new code is printed every 30 s)\n  recovery codes, single use:";
    for (const auto code : two_step.recovery_codes) std::cout << ' ' << code;
    // endl flushes, so a program that reads this output through a pipe sees "ready" at once and
    // can start connecting.
    std::cout << "\n\nready" << std::endl;

    std::string last_code = current_code();
    for (;;) {
        // The timeout doubles as the clock of the loop: after a second without a signal
        // sigtimedwait returns -1, which matches neither signal, and the code is looked at again.
        // A new code is thus printed within about a second of its step beginning.
        const timespec second{1, 0};
        const int caught = sigtimedwait(&quit, nullptr, &second);
        if (caught == SIGINT || caught == SIGTERM) break;
        if (const auto code = current_code(); code != last_code) {
            std::cout << "code for " << two_step.email << ": " << code << std::endl;
            last_code = code;
        }
    }
    // Ends open connections and joins the server thread while main's objects still exist.
    service.stop();
    return 0;
}
