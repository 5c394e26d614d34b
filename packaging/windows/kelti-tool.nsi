; The Windows installer: kelti tool into a folder of its own ("kelti tool", in Program Files
; unless the administrator chooses another place), a Start-menu entry, an entry under
; Apps & features, and an uninstaller that takes away the files it installed and nothing
; else. The trusted host keys (%APPDATA%\kelti-tool\known_hosts) and the web view's data
; (%LOCALAPPDATA%\keltiTool) are the user's and stay.
;
; makensis -DVERSION=1.0.1 -DPROGRAM_DIR=<folder with kelti-tool.exe and WebView2Loader.dll>
;          -DICON=<kelti-tool.ico> -DOUTFILE=<setup.exe> kelti-tool.nsi
; A 64-bit installer for a 64-bit program (and for Wine without its 32-bit half).
Target amd64-unicode
ManifestDPIAware true
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "MUI2.nsh"

!define PRODUCT "kelti tool"
!define PUBLISHER "Kelti"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kelti-tool"
; Named for the product: a folder the installer shares with other files (an earlier
; install the administrator added to) keeps their own uninstall.exe.
!define UNINSTALLER "kelti-tool-uninstall.exe"
; The WebView2 runtime's client, as Microsoft's installers register it.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A reinstall goes where the earlier install is, not into a second copy.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install ${PRODUCT} in the following folder. In a folder you choose, it makes a folder $\"${PRODUCT}$\" of its own; a folder that holds other files cannot be used. Click Install to start the installation."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE LeaveDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows 10 or 11." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; A silent install has no directory page: its folder (from /D or the earlier install) is
  ; checked here, and a refusal ends it with status 2 before anything is written.
  ${If} ${Silent}
    Call ChooseProductFolder
    ${If} $0 != ""
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Function LeaveDirectoryPage
  Call ChooseProductFolder
  ; The page takes $INSTDIR from its text box (control 1019) once more as it closes: the box
  ; must say it too.
  FindWindow $1 "#32770" "" $HWNDPARENT
  GetDlgItem $1 $1 1019
  SendMessage $1 ${WM_SETTEXT} 0 "STR:$INSTDIR"
  ${If} $0 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0"
    Abort
  ${EndIf}
FunctionEnd

; Makes $INSTDIR the product's own folder inside the chosen one, then leaves in $0 why that
; folder cannot be used, or "". Browse appends the folder by itself; a typed path or /D does not.
Function ChooseProductFolder
  StrCpy $0 "$INSTDIR" "" -11
  ${If} $0 != "\${PRODUCT}"
    StrCpy $0 "$INSTDIR" "" -1
    ${If} $0 == "\"
      StrCpy $INSTDIR "$INSTDIR${PRODUCT}"
    ${Else}
      StrCpy $INSTDIR "$INSTDIR\${PRODUCT}"
    ${EndIf}
  ${EndIf}

  StrCpy $0 ""
  ; One install per computer: the uninstall entry can name only one folder.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} $1 != "$INSTDIR"
  ${AndIf} ${FileExists} "$1\kelti-tool.exe"
    StrCpy $0 "${PRODUCT} is already installed in $1.$\r$\n$\r$\nUninstall it first to install it into another folder."
    Return
  ${EndIf}
  ; An earlier install of this program is replaced; any other folder must be empty, so that
  ; the install overwrites no one's files.
  ${If} $1 == "$INSTDIR"
  ${OrIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    Return
  ${EndIf}
  ${DirState} "$INSTDIR" $2
  ${If} $2 == 1
    StrCpy $0 "$INSTDIR is not empty.$\r$\n$\r$\n${PRODUCT} installs only into a folder of its own: choose a new or empty folder."
  ${ElseIf} $2 == -1
  ${AndIf} ${FileExists} "$INSTDIR"
    StrCpy $0 "$INSTDIR is a file, not a folder."
  ${EndIf}
FunctionEnd

; Program Files lets only administrators change what it holds; a folder elsewhere inherits
; its parent's permissions (C:\ lets every signed-in user change what is created under it),
; and then any user could replace the program, or the uninstaller that the uninstall entry
; runs as an administrator. So such a folder gets Program Files' rule: administrators and
; the system may change it, users may read and run it. Well-known SIDs work in any language
; of Windows. $0 is the folder; on failure $0 is the reason, else "".
Function AdministratorsOnly
  StrCpy $1 "$PROGRAMFILES64\"
  StrLen $2 $1
  StrCpy $3 "$0\" $2
  ${If} $3 == $1
    StrCpy $0 ""
    Return
  ${EndIf}
  DetailPrint "Only administrators may change $0"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$0" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX'
  Pop $1
  ${If} $1 != "0"
    StrCpy $0 "The permissions of $0 could not be set (icacls: $1)."
  ${Else}
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

; The program cannot show its console without the runtime: say where to get it, and install
; all the same (the runtime may be installed afterwards).
Function CheckWebView2Runtime
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed."
    MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nInstall the Evergreen runtime from$\r$\n${WEBVIEW2_DOWNLOAD}$\r$\nbefore you start ${PRODUCT}." /SD IDOK
  ${Else}
    DetailPrint "Microsoft Edge WebView2 Runtime $0 found."
  ${EndIf}
FunctionEnd

; The installer runs as an administrator; Explorer starts the program as the signed-in user,
; with that user's own data folders.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\kelti-tool.exe"'
FunctionEnd

Section "Install"
  SetShellVarContext all
  Call CheckWebView2Runtime

  ; The permissions are set before any file is written, so that the files inherit them. A
  ; chosen folder that this install makes is locked down too: whoever may rename it may put
  ; another program in the place of this one.
  StrCpy $0 ""
  ${GetParent} "$INSTDIR" $R1
  ${If} ${FileExists} "$R1\*.*"
    StrCpy $R1 ""
  ${EndIf}
  CreateDirectory "$INSTDIR"
  ${If} $R1 != ""
    StrCpy $0 "$R1"
    Call AdministratorsOnly
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
    Call AdministratorsOnly
  ${EndIf}
  ${If} $0 != ""
    DetailPrint "$0"
    MessageBox MB_OK|MB_ICONSTOP "$0$\r$\n$\r$\n${PRODUCT} was not installed." /SD IDOK
    RMDir "$INSTDIR"
    ${If} $R1 != ""
      RMDir "$R1"
    ${EndIf}
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${PROGRAM_DIR}\kelti-tool.exe"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  ; Installers before the product-specific name wrote uninstall.exe; the uninstall entry
  ; says whether the one here is theirs.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ${If} $0 == '"$INSTDIR\uninstall.exe"'
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kelti-tool.exe" "" "$INSTDIR\kelti-tool.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelti-tool.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; The Start-menu and Apps & features entries belong to the install they name: a stray
  ; copy's uninstaller leaves them to it.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == "$INSTDIR"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  Delete "$INSTDIR\kelti-tool.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: files that others put here stay, and so does their folder.
  RMDir "$INSTDIR"
SectionEnd
