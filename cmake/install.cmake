# The installed layout is the app bundle that setup expects: the server and the host in
# Contents/MacOS, the `vesk` command and the agent skill in Contents/Resources. The bundle's name must stay
# "Vesk*.app": setup recognises its own links by it.
set(VESK_BUNDLE "Vesk.app" CACHE STRING "Name of the installed application folder")

install(TARGETS vesk-mcp vesk-host RUNTIME DESTINATION ${VESK_BUNDLE}/Contents/MacOS)
install(TARGETS vesk RUNTIME DESTINATION ${VESK_BUNDLE}/Contents/Resources)
install(DIRECTORY skill/vesk DESTINATION ${VESK_BUNDLE}/Contents/Resources/skills)
