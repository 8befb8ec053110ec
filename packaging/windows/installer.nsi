; The launcher's Windows installer, built by CMake's "installer" target:
;   makensis -DVERSION=1.0.0 -DLAUNCHER=... -DUPDATER=... -DICON=... -DOUTFILE=... installer.nsi
; Installs for the current user only (no administrator needed to install)
; into a game folder under the user's local application data, with Start-menu
; and desktop shortcuts and an uninstaller. The launcher updates the game into
; the same folder; the uninstaller removes what the installer and the launcher
; put there and leaves the game's own files.
; The launcher is a 64-bit program; a 64-bit setup also runs where a 32-bit
; one cannot (Windows without its 32-bit layer, 64-bit-only Wine).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Vorn Launcher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VornLauncher"
!define UNINSTALLER "Uninstall Vorn Launcher.exe"
; The WebView2 runtime's client id in its updater's registry (stable channel).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\VornOstrel"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "Vorn Ostrel"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Vorn Ostrel"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; $0: the installed WebView2 runtime's version, "" when there is none
; ("0.0.0.0" is what an uninstall leaves behind).
!macro WebView2Version
  StrCpy $0 ""
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  SetRegView lastused
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
!macroend

Section "Launcher"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=vorn-launcher.exe" "${LAUNCHER}"
  File "/oname=vorn-update.exe" "${UPDATER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\vorn-launcher.exe" "" \
    "$INSTDIR\vorn-launcher.exe" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\vorn-launcher.exe" "" \
    "$INSTDIR\vorn-launcher.exe" 0

  ; Apps & features lists the launcher for this user.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Vorn Ostrel"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vorn-launcher.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; The launcher shows its page in Microsoft Edge WebView2, which Windows 11
  ; and most Windows 10 machines have; say how to get it where it is missing.
  !insertmacro WebView2Version
  ${If} $0 == ""
    MessageBox MB_OK|MB_ICONINFORMATION "The launcher needs the Microsoft Edge WebView2 Runtime, \
      which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime \
      from https://developer.microsoft.com/microsoft-edge/webview2/ (the Evergreen Bootstrapper), \
      then start ${PRODUCT}." /SD IDOK
    DetailPrint "WebView2 Runtime: not installed"
  ${Else}
    DetailPrint "WebView2 Runtime: $0"
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\vorn-launcher.exe"
  Delete "$INSTDIR\vorn-update.exe"
  ; What an interrupted update leaves: the package and temporary files.
  Delete "$INSTDIR\GameUpdate.zip"
  Delete "$INSTDIR\.vorn-*.tmp"
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; The launcher's settings and its web view's data.
  RMDir /r "$APPDATA\VornLauncher"
  RMDir /r "$LOCALAPPDATA\VornLauncher"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The game's files stay; the folder goes only when nothing else is in it.
  RMDir "$INSTDIR"
SectionEnd
