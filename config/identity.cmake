# The application's identity. Every copy of these values (the user agent, the page
# bridge, window titles, the package and desktop metadata) is generated from here.
set(KARVO_PRODUCT_NAME "Karvo")
set(KARVO_VERSION "0.3.0")
set(KARVO_IDENTIFIER "com.quillon.desktop")
set(KARVO_PACKAGE_NAME "karvo-desktop")
set(KARVO_DESCRIPTION "Karvo for the desktop: the web app in its own window, with a native sign-in screen")
