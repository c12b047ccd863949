; The Windows installer of Sonvaro, made by scripts/package-windows with Debian's makensis from the
; Windows folder (build-windows/dist/Sonvaro). What it does:
;   - installs for the current user by default, without elevation, into
;     %LOCALAPPDATA%\Programs\Sonvaro; for all users (into Program Files) with /ALLUSERS, or when
;     chosen on the page that an elevated installer shows (all users preselected there);
;   - a Start-menu shortcut, an optional desktop shortcut (/DESKTOPSHORTCUT when silent), the
;     .sonvaro file type (its icon, "open" running `sonvaro.exe FILE`) and an "Apps & features"
;     entry;
;   - over an installed version: waits until the program is closed, then lets the installed
;     uninstaller remove the old files (not the settings) before the new ones go in;
;   - /S installs and uninstalls silently; /D=FOLDER (last, unquoted) picks the folder.
; The uninstaller removes the program, its shortcuts and its registry keys; the settings and
; recovery copies only when asked (its second component, /REMOVESETTINGS when silent). Scores the
; user saved are never touched.
;
; Defines given by scripts/package-windows: VERSION (x.y.z), VERSION4 (x.y.z.0), OUTFILE, ICON (the
; program's .ico), FILES (the generated file list: macros SONVARO_INSTALL_FILES and
; SONVARO_UNINSTALL_FILES) and SIZE_KB (the installed size); COMPRESSOR optionally.

Unicode true
; The Wine of the test machines runs 64-bit programs only, and the program is 64-bit anyway.
Target amd64-unicode
; No elevation: a per-user install needs none; an all-users install asks for it (see .onInit).
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all
; LZMA makes the smallest installer; a test may ask for a faster one (-DCOMPRESSOR=zlib).
!ifdef COMPRESSOR
  SetCompressor ${COMPRESSOR}
!else
  SetCompressor /SOLID lzma
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include Integration.nsh
!include "${FILES}"

!define PRODUCT "Sonvaro"
!define PUBLISHER "Kestrin"
!define EXE "sonvaro.exe"
!define PROGID "Sonvaro.Score"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Sonvaro"
!define APP_PATHS_KEY "Software\Microsoft\Windows\CurrentVersion\App Paths\${EXE}"
; Where the program keeps its settings (QSettings, organization "Sonvaro") and its recovery copies.
!define SETTINGS_KEY "Software\Sonvaro"
; ERROR_ELEVATION_REQUIRED: what a silent all-users install or uninstall answers when not elevated.
!define EXIT_NEEDS_ELEVATION 740

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${PUBLISHER}"

Var AllUsers       ; 1: for everyone (HKLM, Program Files), 0: for the current user
Var ModeChosen     ; 1 when /ALLUSERS or /CURRENTUSER said it
Var ModeAllRadio

; --- Pages ------------------------------------------------------------------------------------------
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_SMALLDESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"

!insertmacro MUI_PAGE_WELCOME
Page custom ModePageShow ModePageLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; English first: a system whose language is neither takes it. Chinese on a Chinese system (NSIS
; picks the page language from the user's UI language).
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString ScoreTypeName ${LANG_ENGLISH} "Sonvaro score"
LangString ScoreTypeName ${LANG_SIMPCHINESE} "Sonvaro 曲谱"
LangString OpenWithSonvaro ${LANG_ENGLISH} "Open with Sonvaro"
LangString OpenWithSonvaro ${LANG_SIMPCHINESE} "用 Sonvaro 打开"
LangString ProgramSection ${LANG_ENGLISH} "Sonvaro (required)"
LangString ProgramSection ${LANG_SIMPCHINESE} "Sonvaro（必需）"
LangString ProgramDescription ${LANG_ENGLISH} "The program, its Start-menu shortcut and the .sonvaro file type."
LangString ProgramDescription ${LANG_SIMPCHINESE} "程序、开始菜单快捷方式和 .sonvaro 文件类型。"
LangString DesktopSection ${LANG_ENGLISH} "Desktop shortcut"
LangString DesktopSection ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString DesktopDescription ${LANG_ENGLISH} "A shortcut to Sonvaro on the desktop."
LangString DesktopDescription ${LANG_SIMPCHINESE} "在桌面上放一个 Sonvaro 的快捷方式。"
LangString RunningText ${LANG_ENGLISH} "Sonvaro is running. Close it, then choose Retry."
LangString RunningText ${LANG_SIMPCHINESE} "Sonvaro 正在运行。请先关闭它，然后点“重试”。"
LangString RunningLog ${LANG_ENGLISH} "Sonvaro is running: nothing was changed."
LangString RunningLog ${LANG_SIMPCHINESE} "Sonvaro 正在运行：没有做任何改动。"
LangString ElevationText ${LANG_ENGLISH} "Installing Sonvaro for all users needs administrator rights. Windows will ask for them now."
LangString ElevationText ${LANG_SIMPCHINESE} "为所有用户安装 Sonvaro 需要管理员权限，Windows 现在会请求权限。"
LangString UnElevationText ${LANG_ENGLISH} "Sonvaro was installed for all users: removing it needs administrator rights. Windows will ask for them now."
LangString UnElevationText ${LANG_SIMPCHINESE} "Sonvaro 是为所有用户安装的，卸载需要管理员权限，Windows 现在会请求权限。"
LangString ModeTitle ${LANG_ENGLISH} "Choose who can use Sonvaro"
LangString ModeTitle ${LANG_SIMPCHINESE} "选择为谁安装 Sonvaro"
LangString ModeSubtitle ${LANG_ENGLISH} "The installer runs with administrator rights."
LangString ModeSubtitle ${LANG_SIMPCHINESE} "安装程序正以管理员权限运行。"
LangString ModeAll ${LANG_ENGLISH} "Anyone who uses this computer (all users)"
LangString ModeAll ${LANG_SIMPCHINESE} "使用这台电脑的所有人（所有用户）"
LangString ModeMe ${LANG_ENGLISH} "Only for me"
LangString ModeMe ${LANG_SIMPCHINESE} "仅为我安装"
LangString OldVersionLog ${LANG_ENGLISH} "Removing the installed version from"
LangString OldVersionLog ${LANG_SIMPCHINESE} "正在移除已安装的版本："
LangString UnProgramSection ${LANG_ENGLISH} "Sonvaro"
LangString UnProgramSection ${LANG_SIMPCHINESE} "Sonvaro"
LangString UnProgramDescription ${LANG_ENGLISH} "The program, its shortcuts and its file type."
LangString UnProgramDescription ${LANG_SIMPCHINESE} "程序、快捷方式和文件类型。"
LangString UnSettingsSection ${LANG_ENGLISH} "Settings and recovery copies"
LangString UnSettingsSection ${LANG_SIMPCHINESE} "设置和恢复副本"
LangString UnSettingsDescription ${LANG_ENGLISH} "Recent files, the last folders and the recovery copies of unsaved scores. Saved scores are never removed."
LangString UnSettingsDescription ${LANG_SIMPCHINESE} "最近打开的文件、上次的文件夹和未保存曲谱的恢复副本。已保存的曲谱不会被删除。"

; --- Shared between installer and uninstaller -------------------------------------------------------

; IsElevated: pushes "1" when this process holds an elevated token (TokenElevation), else "0".
!macro IsElevatedFunction UN
Function ${UN}IsElevated
  Push $0
  Push $1
  Push $2
  StrCpy $2 0
  System::Call 'advapi32::OpenProcessToken(p -1, i 0x8, *p .r0) i .r1'
  ${If} $1 <> 0
    System::Call 'advapi32::GetTokenInformation(p r0, i 20, *i .r2, i 4, *i .r1) i .r1'
    ${If} $1 = 0
      StrCpy $2 0
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
  ${If} $2 <> 0
    StrCpy $2 1
  ${EndIf}
  Exch $2   ; the answer on top, $2 restored
  Exch 2
  Pop $0
  Pop $1
FunctionEnd
!macroend
!insertmacro IsElevatedFunction ""
!insertmacro IsElevatedFunction "un."

; WaitWhileRunning: a running sonvaro.exe keeps its file open, and Windows lets nobody write to
; it. Asks the user to close the program until it is closed or the user cancels (silent: cancels at
; once), which ends the installer with exit code 2 and nothing changed.
!macro WaitWhileRunningFunction UN
Function ${UN}WaitWhileRunning
check:
  IfFileExists "$INSTDIR\${EXE}" 0 done
  ClearErrors
  FileOpen $0 "$INSTDIR\${EXE}" a
  IfErrors busy
  FileClose $0
  Goto done
busy:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RunningText)" /SD IDCANCEL IDRETRY check
  DetailPrint "$(RunningLog)"
  SetErrorLevel 2
  Abort "$(RunningLog)"
done:
FunctionEnd
!macroend
!insertmacro WaitWhileRunningFunction ""
!insertmacro WaitWhileRunningFunction "un."

; SetMode: registry root (SHCTX) and shell folders ($SMPROGRAMS, $DESKTOP) of the chosen mode.
!macro SetMode
  ${If} $AllUsers = 1
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
!macroend

; --- Installer ----------------------------------------------------------------------------------------

; The folder of the chosen mode: where an earlier install of that mode lives, else the default.
Var DirFromCommandLine
Function ApplyMode
  ${If} $DirFromCommandLine == ""
    StrCpy $DirFromCommandLine "-"
    ${If} $INSTDIR != ""
      StrCpy $DirFromCommandLine $INSTDIR
    ${EndIf}
  ${EndIf}
  !insertmacro SetMode
  ${If} $DirFromCommandLine != "-"
    StrCpy $INSTDIR $DirFromCommandLine
    Return
  ${EndIf}
  ReadRegStr $R3 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R3 != ""
    StrCpy $INSTDIR $R3
  ${ElseIf} $AllUsers = 1
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
  ${Else}
    StrCpy $INSTDIR "$LOCALAPPDATA\Programs\${PRODUCT}"
  ${EndIf}
FunctionEnd

; Shown only to an elevated installer whose command line named no mode.
Function ModePageShow
  Call IsElevated
  Pop $R2
  ${If} $ModeChosen = 1
  ${OrIf} $R2 = 0
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "$(ModeTitle)" "$(ModeSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateRadioButton} 0 20u 100% 12u "$(ModeAll)"
  Pop $ModeAllRadio
  ${NSD_CreateRadioButton} 0 40u 100% 12u "$(ModeMe)"
  Pop $1
  ${If} $AllUsers = 1
    ${NSD_Check} $ModeAllRadio
  ${Else}
    ${NSD_Check} $1
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ModeAllRadio $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $AllUsers 1
  ${Else}
    StrCpy $AllUsers 0
  ${EndIf}
  Call ApplyMode
FunctionEnd

; An installed version in this mode: its own uninstaller removes its files (settings stay), so that
; files the new version no longer has do not linger. _?= keeps it from copying itself away and makes
; ExecWait wait for it.
Function RemoveInstalledVersion
  ReadRegStr $R0 SHCTX "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == ""
  ${OrIfNot} ${FileExists} "$R0\uninstall.exe"
    Return
  ${EndIf}
  ReadRegStr $R1 SHCTX "${UNINSTALL_KEY}" "DisplayVersion"
  DetailPrint "$(OldVersionLog) $R0 ($R1)"
  ExecWait '"$R0\uninstall.exe" /S _?=$R0' $R2
  ${If} $R2 <> 0
    DetailPrint "uninstall.exe: $R2"
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$R0\uninstall.exe"
  RMDir "$R0"
FunctionEnd

Section "$(ProgramSection)" SecProgram
  SectionIn RO
  Call WaitWhileRunning
  Call RemoveInstalledVersion

  !insertmacro SONVARO_INSTALL_FILES
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  ; The score type: "open" runs the program with the file, as `sonvaro.exe FILE` does.
  WriteRegStr SHCTX "Software\Classes\.sonvaro" "" "${PROGID}"
  WriteRegStr SHCTX "Software\Classes\.sonvaro" "Content Type" "text/plain"
  WriteRegStr SHCTX "Software\Classes\.sonvaro" "PerceivedType" "text"
  WriteRegStr SHCTX "Software\Classes\.sonvaro\OpenWithProgids" "${PROGID}" ""
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "$(ScoreTypeName)"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\${EXE},1"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell" "" "open"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open" "" "$(OpenWithSonvaro)"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  ; "Open with" lists the program under its name, for .sonvaro and for any file.
  WriteRegStr SHCTX "Software\Classes\Applications\${EXE}" "FriendlyAppName" "${PRODUCT}"
  WriteRegStr SHCTX "Software\Classes\Applications\${EXE}\SupportedTypes" ".sonvaro" ""
  WriteRegStr SHCTX "Software\Classes\Applications\${EXE}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
  ; "sonvaro" in the Run box and in `start`.
  WriteRegStr SHCTX "${APP_PATHS_KEY}" "" "$INSTDIR\${EXE}"
  WriteRegStr SHCTX "${APP_PATHS_KEY}" "Path" "$INSTDIR"
  ${NotifyShell_AssocChanged}

  ; "Apps & features".
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "$(DesktopSection)" SecDesktop
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

; After the sections, whose indices it uses (the desktop shortcut's).
Function .onInit
  ; /D=FOLDER has set $INSTDIR already; there is no InstallDir, so otherwise it is empty here.
  ${GetParameters} $R0
  StrCpy $AllUsers 0
  StrCpy $ModeChosen 0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    StrCpy $ModeChosen 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CURRENTUSER" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 0
    StrCpy $ModeChosen 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/DESKTOPSHORTCUT" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}

  Call IsElevated
  Pop $R2
  ${If} $AllUsers = 1
  ${AndIf} $R2 = 0
    ; An all-users install asked for without the rights: ask Windows for them and start again.
    ${If} ${Silent}
      SetErrorLevel ${EXIT_NEEDS_ELEVATION}
      Quit
    ${EndIf}
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$(ElevationText)" IDOK +2
    Quit
    ExecShell "runas" "$EXEPATH" "$R0"
    Quit
  ${EndIf}
  ${If} $ModeChosen = 0
  ${AndIf} $R2 = 1
  ${AndIfNot} ${Silent}
    StrCpy $AllUsers 1   ; preselected on the mode page; silent installs stay per-user
  ${EndIf}
  Call ApplyMode
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "$(ProgramDescription)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "$(DesktopDescription)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; --- Uninstaller --------------------------------------------------------------------------------------

Section "un.$(UnProgramSection)" SecUnProgram
  SectionIn RO
  Call un.WaitWhileRunning

  ${UnpinShortcut} "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"

  ; The file type: only what is ours. Another program that took .sonvaro over keeps it.
  ReadRegStr $R0 SHCTX "Software\Classes\.sonvaro" ""
  ${If} $R0 == "${PROGID}"
    DeleteRegValue SHCTX "Software\Classes\.sonvaro" ""
    DeleteRegValue SHCTX "Software\Classes\.sonvaro" "Content Type"
    DeleteRegValue SHCTX "Software\Classes\.sonvaro" "PerceivedType"
  ${EndIf}
  DeleteRegValue SHCTX "Software\Classes\.sonvaro\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.sonvaro\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.sonvaro"
  DeleteRegKey SHCTX "Software\Classes\${PROGID}"
  DeleteRegKey SHCTX "Software\Classes\Applications\${EXE}"
  DeleteRegKey SHCTX "${APP_PATHS_KEY}"
  ${NotifyShell_AssocChanged}

  !insertmacro SONVARO_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"   ; only when empty: files the user put there stay
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.$(UnSettingsSection)" SecUnSettings
  ; The settings and recovery copies of the user who uninstalls.
  SetShellVarContext current
  DeleteRegKey HKCU "${SETTINGS_KEY}"
  RMDir /r "$APPDATA\${PRODUCT}"
  !insertmacro SetMode
SectionEnd

Function un.onInit
  ; The mode is the one this folder was installed in: the all-users entry names it, or not.
  StrCpy $AllUsers 0
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    ReadRegStr $R1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $R1 != $INSTDIR
      StrCpy $AllUsers 1
    ${EndIf}
  ${EndIf}
  !insertmacro SetMode

  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecUnSettings} ${SF_SELECTED}
  ${EndIf}

  Call un.IsElevated
  Pop $R2
  ${If} $AllUsers = 1
  ${AndIf} $R2 = 0
    ${If} ${Silent}
      SetErrorLevel ${EXIT_NEEDS_ELEVATION}
      Quit
    ${EndIf}
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "$(UnElevationText)" IDOK +2
    Quit
    ExecShell "runas" "$INSTDIR\uninstall.exe" "$R0"
    Quit
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnProgram} "$(UnProgramDescription)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecUnSettings} "$(UnSettingsDescription)"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
