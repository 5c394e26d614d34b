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
; Program Files' rule, for a folder outside it: administrators and the system may change it,
; users may read and run it; what is made inside inherits it, and nothing is inherited from
; the folder above. Well-known SIDs work in any language of Windows. As icacls grants it, and
; as a new folder is made with it (security descriptor language: BA administrators, SY the
; system, BU users).
!define LOCKED_GRANTS "*S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX"
!define LOCKED_DESCRIPTOR "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;BU)"

; Outside Program Files: the folder just below the drive's root on the install's path, which
; this installer makes (or made for the earlier install in the same place); "" in Program Files.
Var TopFolder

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
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install ${PRODUCT} in the following folder. In a folder you choose, it makes a folder $\"${PRODUCT}$\" of its own; outside Program Files the folder you choose must be a new one (such as D:\kelti). Click Install to start the installation."
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE LeaveDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!define MUI_PAGE_CUSTOMFUNCTION_SHOW ShowFinishPage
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
  Call CheckFolderContents
  ${If} $0 == ""
    Call CheckFoldersOnPath
  ${EndIf}
FunctionEnd

; Leaves in $0 why $INSTDIR cannot be used for what it holds, or "". The install overwrites no
; one's files, and an update keeps nothing that it did not install: a folder must be empty,
; or hold this program's files alone (an earlier install, whose uninstaller from before the
; product-specific name counts as this program's when the uninstall entry names it).
Function CheckFolderContents
  StrCpy $0 ""
  ${IfNot} ${FileExists} "$INSTDIR"
    Return
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $0 "$INSTDIR is a file, not a folder."
    Return
  ${EndIf}
  ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "UninstallString"
  FindFirst $3 $4 "$INSTDIR\*.*"
  ${DoWhile} $4 != ""
    ${If} $4 != "."
    ${AndIf} $4 != ".."
    ${AndIf} $4 != "kelti-tool.exe"
    ${AndIf} $4 != "WebView2Loader.dll"
    ${AndIf} $4 != "${UNINSTALLER}"
      ${If} $4 != "uninstall.exe"
      ${OrIf} $2 != '"$INSTDIR\uninstall.exe"'
        ${Break}
      ${EndIf}
    ${EndIf}
    FindNext $3 $4
  ${Loop}
  FindClose $3
  ${If} $4 == ""
    Return
  ${EndIf}
  ${If} $1 == "$INSTDIR"
  ${OrIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    StrCpy $0 "$INSTDIR holds $4, which ${PRODUCT} does not install.$\r$\n$\r$\nMove what is not ${PRODUCT}'s out of the folder, then install again."
  ${Else}
    StrCpy $0 "$INSTDIR is not empty.$\r$\n$\r$\n${PRODUCT} installs only into a folder of its own: choose a new or empty folder."
  ${EndIf}
FunctionEnd

; Program Files lets only administrators change what it holds. Elsewhere, whoever may rename
; or change any folder on the path could move the install away and put a folder of their own
; in its place, whose uninstaller the uninstall entry then runs as an administrator; which
; folders a user may rename cannot be read from their owners alone (a folder made in C:\
; lets every signed-in user rename it). So outside Program Files every folder below the
; drive's root is one this installer makes and locks down, or one it made for the earlier
; install in this same place, as the uninstall entry records. Sets $TopFolder; leaves in $0
; why the path cannot be used, or "".
Function CheckFoldersOnPath
  StrCpy $0 ""
  StrCpy $TopFolder ""
  StrCpy $1 "$PROGRAMFILES64\"
  StrLen $2 $1
  StrCpy $3 "$INSTDIR\" $2
  ${If} $3 == $1
    Return
  ${EndIf}
  StrCpy $3 "$INSTDIR" 2 1
  ${If} $3 != ":\"
    StrCpy $0 "$INSTDIR is not on a drive of this computer.$\r$\n$\r$\n${PRODUCT} installs into Program Files, or into a new folder on a drive (such as D:\kelti)."
    Return
  ${EndIf}
  StrCpy $TopFolder "$INSTDIR"
  ${Do}
    ${GetParent} "$TopFolder" $4
    StrLen $5 $4
    ${If} $5 <= 2
      ${Break}
    ${EndIf}
    StrCpy $TopFolder "$4"
  ${Loop}
  ${IfNot} ${FileExists} "$TopFolder"
    Return
  ${EndIf}
  ReadRegStr $4 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $5 HKLM "${UNINSTALL_KEY}" "CreatedFolder"
  ${If} $4 == "$INSTDIR"
  ${AndIf} $5 == "$TopFolder"
    Return
  ${EndIf}
  StrCpy $0 "$TopFolder already exists.$\r$\n$\r$\nOutside Program Files ${PRODUCT} installs only into a new folder (type a new name, such as D:\kelti): it makes that folder and lets only administrators change it, since whoever may change a folder that is there already could move ${PRODUCT} away and put another program in its place."
FunctionEnd

; Locks down the folder $0 (outside Program Files): made with Program Files' rule when it is
; missing, so that no user can touch it for a moment in between; given to the administrators
; with all it holds (a folder that a user owns stays theirs to open up again, whatever its
; entries say) and set to the rule. On failure $0 is the reason, else "".
Function LockDown
  ${IfNot} ${FileExists} "$0\*.*"
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${LOCKED_DESCRIPTOR}", i 1, *p .r1, p 0) i .r2'
    ${If} $2 == 0
      StrCpy $0 "The permissions for $0 could not be made."
      Return
    ${EndIf}
    ; SECURITY_ATTRIBUTES on x64: its length, 4 bytes of padding, the descriptor, whether
    ; handles are inherited, padding.
    System::Call '*(i 24, i 0, p r1, i 0, i 0) p .r3'
    System::Call 'kernel32::CreateDirectoryW(w r0, p r3) i .r2 ?e'
    Pop $4
    System::Free $3
    System::Call 'kernel32::LocalFree(p r1)'
    ${If} $2 == 0
      StrCpy $0 "$0 could not be made (error $4)."
      Return
    ${EndIf}
  ${EndIf}
  DetailPrint "Only administrators may change $0"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$0" /setowner *S-1-5-32-544 /T'
  Pop $1
  ${If} $1 == "0"
    nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$0" /inheritance:r /grant:r ${LOCKED_GRANTS}'
    Pop $1
  ${EndIf}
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
; with that user's own data folders: the explorer.exe started here hands the file to the
; Explorer that runs the desktop, which is the signed-in user's.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\kelti-tool.exe"'
FunctionEnd

; When the installer runs as another account than the signed-in user's (a standard user who
; typed an administrator's name and password when Windows asked), Explorer's hand-over is not
; something to rely on: the program might start as that other account, with its data folders
; and its trusted keys. The page then offers no start and says how to start the program. A
; name that cannot be read leaves the page as it is.
Function ShowFinishPage
  System::Call 'advapi32::GetUserNameW(w .r1, *i ${NSIS_MAX_STRLEN}) i .r2'
  ${If} $2 == 0
    Return
  ${EndIf}
  ; WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSUserName
  System::Call 'wtsapi32::WTSQuerySessionInformationW(p 0, i -1, i 5, *p .r3, *i .r4) i .r2'
  ${If} $2 == 0
    Return
  ${EndIf}
  System::Call 'kernel32::lstrcpynW(w .r5, p r3, i ${NSIS_MAX_STRLEN})'
  System::Call 'wtsapi32::WTSFreeMemory(p r3)'
  ${If} $5 == ""
  ${OrIf} $5 == $1
    Return
  ${EndIf}
  SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  ShowWindow $mui.FinishPage.Run ${SW_HIDE}
  SendMessage $mui.FinishPage.Text ${WM_SETTEXT} 0 "STR:${PRODUCT} has been installed.$\r$\n$\r$\nSetup ran as $1, not as $5, who is signed in: start ${PRODUCT} from the Start menu, so that it runs as $5.$\r$\n$\r$\nClick Finish to close Setup."
FunctionEnd

Section "Install"
  SetShellVarContext all
  Call CheckWebView2Runtime

  ; The permissions are set before any file is written, so that the files inherit them: on
  ; each folder from the top one down to the install's own, outermost first.
  StrCpy $R2 ""
  ${If} $TopFolder == ""
    CreateDirectory "$INSTDIR"
  ${Else}
    Push ""
    StrCpy $R1 "$INSTDIR"
    ${Do}
      Push $R1
      ${If} $R1 == $TopFolder
        ${Break}
      ${EndIf}
      ${GetParent} "$R1" $R1
    ${Loop}
    ${Do}
      Pop $R1
      ${If} $R1 == ""
        ${Break}
      ${EndIf}
      ; After a failure the rest is only taken off the stack.
      ${If} $R2 == ""
        StrCpy $0 "$R1"
        Call LockDown
        StrCpy $R2 "$0"
      ${EndIf}
    ${Loop}
  ${EndIf}
  ${If} $R2 != ""
    DetailPrint "$R2"
    MessageBox MB_OK|MB_ICONSTOP "$R2$\r$\n$\r$\n${PRODUCT} was not installed." /SD IDOK
    ; Only what is empty goes: the folders this install made, never an earlier install.
    StrCpy $R1 "$INSTDIR"
    ${Do}
      RMDir "$R1"
      ${If} $R1 == $TopFolder
        ${Break}
      ${EndIf}
      ${GetParent} "$R1" $R1
    ${Loop}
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
  ${If} $TopFolder != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolder" "$TopFolder"
  ${Else}
    DeleteRegValue HKLM "${UNINSTALL_KEY}" "CreatedFolder"
  ${EndIf}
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
  StrCpy $1 ""
  ${If} $0 == "$INSTDIR"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "CreatedFolder"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
  Delete "$INSTDIR\kelti-tool.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: files that others put here stay, and so does their folder. The folders
  ; that the install made above its own go the same way.
  RMDir "$INSTDIR"
  StrLen $3 "$1\"
  StrCpy $4 "$INSTDIR" $3
  ${If} $1 != ""
  ${AndIf} $4 == "$1\"
    StrCpy $2 "$INSTDIR"
    ${DoUntil} $2 == $1
      ${un.GetParent} "$2" $2
      RMDir "$2"
    ${Loop}
  ${EndIf}
SectionEnd
