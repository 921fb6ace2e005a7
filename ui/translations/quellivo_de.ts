<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>TDesktopAttention</name>
    <message>
        <source>%1 could not be converted: Quellivo is waiting for you</source>
        <translation>%1 konnte nicht konvertiert werden: Quellivo wartet auf Sie</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
</context>
<context>
    <name>TDesktopBus</name>
    <message>
        <source>Conversion stopped</source>
        <translation>Konvertierung abgebrochen</translation>
    </message>
    <message>
        <source>Conversion failed</source>
        <translation>Konvertierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Konvertierung abgeschlossen</translation>
    </message>
    <message>
        <source>%1 converted, %2 failed</source>
        <translation>%1 konvertiert, %2 fehlgeschlagen</translation>
    </message>
    <message>
        <source>1 file converted</source>
        <translation>1 Datei konvertiert</translation>
    </message>
    <message>
        <source>%1 files converted</source>
        <translation>%1 Dateien konvertiert</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner anzeigen</translation>
    </message>
</context>
<context>
    <name>TDivXForm</name>
    <message>
        <source>Skipped 1 dropped item: not a video file this tab takes.</source>
        <translation>1 Element übersprungen: kein Video für diesen Reiter.</translation>
    </message>
    <message numerus="yes">
        <source>Skipped %n dropped items: not video files this tab takes.</source>
        <translation>
            <numerusform>%n Element übersprungen: kein Video für diesen Reiter.</numerusform>
            <numerusform>%n Elemente übersprungen: keine Videos für diesen Reiter.</numerusform>
        </translation>
    </message>
    <message>
        <source>File &quot;%1&quot; not found.</source>
        <translation>Datei „%1“ nicht gefunden.</translation>
    </message>
    <message>
        <source>Please select one DivX file.</source>
        <translation>Bitte wählen Sie eine DivX-Datei aus.</translation>
    </message>
    <message>
        <source>Please select one Video file.</source>
        <translation>Bitte wählen Sie eine Videodatei aus.</translation>
    </message>
    <message>
        <source>DivX codec error, please reinstall this software.</source>
        <translation>DivX-Codec-Fehler, bitte installieren Sie das Programm neu.</translation>
    </message>
    <message>
        <source>Directory &quot;%1&quot; don&apos;t exists.</source>
        <translation>Der Ordner „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>Select folder to save Video files.</source>
        <translation>Ordner zum Speichern der Videodateien auswählen</translation>
    </message>
    <message>
        <source>Select folder to save DivX files.</source>
        <translation>Ordner zum Speichern der DivX-Dateien auswählen</translation>
    </message>
    <message>
        <source>Can&apos;t open %1 in a web browser.</source>
        <translation>%1 kann nicht im Webbrowser geöffnet werden.</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>DivX Encoder</source>
        <translation>DivX-Encoder</translation>
    </message>
    <message>
        <source>Source Video Files</source>
        <translation>Quellvideos</translation>
    </message>
    <message>
        <source>Output DivX Videos</source>
        <translation>Erzeugte DivX-Videos</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Konvertieren</translation>
    </message>
    <message>
        <source>DivX Decoder</source>
        <translation>DivX-Decoder</translation>
    </message>
    <message>
        <source>Source DivX Videos</source>
        <translation>DivX-Quellvideos</translation>
    </message>
    <message>
        <source>Output Video Files</source>
        <translation>Erzeugte Videos</translation>
    </message>
    <message>
        <source>Output Video Format</source>
        <translation>Video-Ausgabeformat</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>All Files</source>
        <translation>Alle Dateien</translation>
    </message>
    <message>
        <source>All Video Files</source>
        <translation>Alle Videodateien</translation>
    </message>
    <message>
        <source>AVI Files</source>
        <translation>AVI-Dateien</translation>
    </message>
    <message>
        <source>MPEG4 Files</source>
        <translation>MPEG4-Dateien</translation>
    </message>
    <message>
        <source>MPG Files</source>
        <translation>MPG-Dateien</translation>
    </message>
    <message>
        <source>MOV Files</source>
        <translation>MOV-Dateien</translation>
    </message>
    <message>
        <source>WMV Files</source>
        <translation>WMV-Dateien</translation>
    </message>
    <message>
        <source>RealMedia Files</source>
        <translation>RealMedia-Dateien</translation>
    </message>
    <message>
        <source>Flash Videos</source>
        <translation>Flash-Videos</translation>
    </message>
    <message>
        <source>VOB Files</source>
        <translation>VOB-Dateien</translation>
    </message>
    <message>
        <source>DivX Files</source>
        <translation>DivX-Dateien</translation>
    </message>
    <message>
        <source>An unexpected error occurred.</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>Paused - %1</source>
        <translation>Pause – %1</translation>
    </message>
</context>
<context>
    <name>TListViewSource</name>
    <message>
        <source>converted %1 s of %2 s: the rest of the source could not be read</source>
        <translation>%1 s von %2 s konvertiert: Der Rest der Quelle war nicht lesbar</translation>
    </message>
    <message>
        <source>converted %1 s: the rest of the source could not be read</source>
        <translation>%1 s konvertiert: Der Rest der Quelle war nicht lesbar</translation>
    </message>
    <message>
        <source>converted in part: the rest of the source could not be read</source>
        <translation>Teilweise konvertiert: Der Rest der Quelle war nicht lesbar</translation>
    </message>
</context>
<context>
    <name>TOutputFormat</name>
    <message>
        <source>MEPG4 (MP4)</source>
        <translation>MPEG4 (MP4)</translation>
    </message>
    <message>
        <source>AVI (MPEG1)</source>
        <translation>AVI (MPEG1)</translation>
    </message>
    <message>
        <source>Xvid</source>
        <translation>Xvid</translation>
    </message>
    <message>
        <source>MOV (Quicktime)</source>
        <translation>MOV (Quicktime)</translation>
    </message>
    <message>
        <source>WMV</source>
        <translation>WMV</translation>
    </message>
    <message>
        <source>Sony PSP</source>
        <translation>Sony PSP</translation>
    </message>
    <message>
        <source>DVD (NTSC)</source>
        <translation>DVD (NTSC)</translation>
    </message>
    <message>
        <source>DVD (PAL)</source>
        <translation>DVD (PAL)</translation>
    </message>
    <message>
        <source>3GP (mobile)</source>
        <translation>3GP (Handy)</translation>
    </message>
    <message>
        <source>MP3 (audio only)</source>
        <translation>MP3 (nur Audio)</translation>
    </message>
    <message>
        <source>H.264 (MP4)</source>
        <translation>H.264 (MP4)</translation>
    </message>
    <message>
        <source>WebM (VP9)</source>
        <translation>WebM (VP9)</translation>
    </message>
</context>
<context>
    <name>TRowActions</name>
    <message>
        <source>Play</source>
        <translation>Abspielen</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner anzeigen</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>Copy Reason</source>
        <translation>Grund kopieren</translation>
    </message>
    <message>
        <source>Can&apos;t open &quot;%1&quot; with the desktop&apos;s player.</source>
        <translation>„%1“ lässt sich nicht mit dem Standard-Player der Arbeitsumgebung öffnen.</translation>
    </message>
    <message>
        <source>Can&apos;t open the folder &quot;%1&quot;.</source>
        <translation>Der Ordner „%1“ lässt sich nicht öffnen.</translation>
    </message>
</context>
<context>
    <name>TRunTexts</name>
    <message>
        <source>Can&apos;t convert file.</source>
        <translation>Die Datei kann nicht konvertiert werden.</translation>
    </message>
    <message>
        <source>Can&apos;t start to convert video.</source>
        <translation>Die Konvertierung kann nicht gestartet werden.</translation>
    </message>
    <message>
        <source>Success conversion, Output files save in the output folder.</source>
        <translation>Konvertierung erfolgreich, die erzeugten Dateien liegen im Ausgabeordner.</translation>
    </message>
    <message>
        <source>Conversion stopped.</source>
        <translation>Konvertierung abgebrochen.</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>Pausiert</translation>
    </message>
    <message>
        <source>INFORMATION</source>
        <translation>HINWEIS</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>FEHLER</translation>
    </message>
    <message>
        <source>The source file is not there any more.</source>
        <translation>Die Quelldatei ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>Every name for the output file is taken.</source>
        <translation>Alle Namen für die Ausgabedatei sind bereits vergeben.</translation>
    </message>
    <message>
        <source>The tool ended without a reason.</source>
        <translation>Das Werkzeug wurde ohne Angabe eines Grundes beendet.</translation>
    </message>
    <message>
        <source>no tool to start</source>
        <translation>kein Werkzeug zum Starten</translation>
    </message>
    <message>
        <source>File %1 of %2</source>
        <translation>Datei %1 von %2</translation>
    </message>
    <message numerus="yes">
        <source>about %n s left</source>
        <translation>
            <numerusform>noch ca. %n s</numerusform>
            <numerusform>noch ca. %n s</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>about %n min left</source>
        <translation>
            <numerusform>noch ca. %n Min.</numerusform>
            <numerusform>noch ca. %n Min.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>about %n h left</source>
        <translation>
            <numerusform>noch ca. %n Std.</numerusform>
            <numerusform>noch ca. %n Std.</numerusform>
        </translation>
    </message>
    <message>
        <source>about %1 h %2 min left</source>
        <translation>noch ca. %1 Std. %2 Min.</translation>
    </message>
    <message>
        <source>convert to &quot;%1&quot; [step: %2]</source>
        <translation>Konvertierung in „%1“ [Schritt %2]</translation>
    </message>
    <message>
        <source>convert to &quot;%1&quot;</source>
        <translation>Konvertierung in „%1“</translation>
    </message>
    <message>
        <source>%1 stopped unexpectedly (signal %2, %3)</source>
        <translation>%1 wurde unerwartet beendet (Signal %2, %3)</translation>
    </message>
    <message>
        <source>Can&apos;t create temp file &quot;%1&quot;.</source>
        <translation>Die temporäre Datei „%1“ kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>cannot create a pipe: %1</source>
        <translation>Pipe kann nicht angelegt werden: %1</translation>
    </message>
    <message>
        <source>cannot set up the output pipe: %1</source>
        <translation>Ausgabe-Pipe kann nicht eingerichtet werden: %1</translation>
    </message>
</context>
</TS>
