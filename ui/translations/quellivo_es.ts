<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>TDesktopAttention</name>
    <message>
        <source>%1 could not be converted: Quellivo is waiting for you</source>
        <translation>No se pudo convertir %1: Quellivo está esperando su respuesta</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Mostrar</translation>
    </message>
</context>
<context>
    <name>TDesktopBus</name>
    <message>
        <source>Conversion stopped</source>
        <translation>Conversión detenida</translation>
    </message>
    <message>
        <source>Conversion failed</source>
        <translation>Falló la conversión</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Conversión terminada</translation>
    </message>
    <message>
        <source>%1 converted, %2 failed</source>
        <translation>%1 convertidos, %2 fallidos</translation>
    </message>
    <message>
        <source>1 file converted</source>
        <translation>1 archivo convertido</translation>
    </message>
    <message>
        <source>%1 files converted</source>
        <translation>%1 archivos convertidos</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Mostrar</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Mostrar en la carpeta</translation>
    </message>
</context>
<context>
    <name>TDivXForm</name>
    <message>
        <source>Skipped 1 dropped item: not a video file this tab takes.</source>
        <translation>1 elemento omitido: no es un vídeo para esta pestaña.</translation>
    </message>
    <message numerus="yes">
        <source>Skipped %n dropped items: not video files this tab takes.</source>
        <translation>
            <numerusform>%n elemento omitido: no es un vídeo para esta pestaña.</numerusform>
            <numerusform>%n elementos omitidos: no son vídeos para esta pestaña.</numerusform>
        </translation>
    </message>
    <message>
        <source>File &quot;%1&quot; not found.</source>
        <translation>No se encontró el archivo «%1».</translation>
    </message>
    <message>
        <source>Please select one DivX file.</source>
        <translation>Seleccione un archivo DivX.</translation>
    </message>
    <message>
        <source>Please select one Video file.</source>
        <translation>Seleccione un archivo de vídeo.</translation>
    </message>
    <message>
        <source>DivX codec error, please reinstall this software.</source>
        <translation>Error del códec DivX; reinstale este programa.</translation>
    </message>
    <message>
        <source>Directory &quot;%1&quot; don&apos;t exists.</source>
        <translation>La carpeta «%1» no existe.</translation>
    </message>
    <message>
        <source>Select folder to save Video files.</source>
        <translation>Seleccione la carpeta donde guardar los vídeos</translation>
    </message>
    <message>
        <source>Select folder to save DivX files.</source>
        <translation>Seleccione la carpeta donde guardar los archivos DivX</translation>
    </message>
    <message>
        <source>Can&apos;t open %1 in a web browser.</source>
        <translation>No se puede abrir %1 en un navegador web.</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Reanudar</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pausa</translation>
    </message>
    <message>
        <source>DivX Encoder</source>
        <translation>Codificador DivX</translation>
    </message>
    <message>
        <source>Source Video Files</source>
        <translation>Vídeos de origen</translation>
    </message>
    <message>
        <source>Output DivX Videos</source>
        <translation>Vídeos DivX de salida</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Añadir</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Convertir</translation>
    </message>
    <message>
        <source>DivX Decoder</source>
        <translation>Decodificador DivX</translation>
    </message>
    <message>
        <source>Source DivX Videos</source>
        <translation>Vídeos DivX de origen</translation>
    </message>
    <message>
        <source>Output Video Files</source>
        <translation>Vídeos de salida</translation>
    </message>
    <message>
        <source>Output Video Format</source>
        <translation>Formato de vídeo de salida</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>All Files</source>
        <translation>Todos los archivos</translation>
    </message>
    <message>
        <source>All Video Files</source>
        <translation>Todos los archivos de vídeo</translation>
    </message>
    <message>
        <source>AVI Files</source>
        <translation>Archivos AVI</translation>
    </message>
    <message>
        <source>MPEG4 Files</source>
        <translation>Archivos MPEG4</translation>
    </message>
    <message>
        <source>MPG Files</source>
        <translation>Archivos MPG</translation>
    </message>
    <message>
        <source>MOV Files</source>
        <translation>Archivos MOV</translation>
    </message>
    <message>
        <source>WMV Files</source>
        <translation>Archivos WMV</translation>
    </message>
    <message>
        <source>RealMedia Files</source>
        <translation>Archivos RealMedia</translation>
    </message>
    <message>
        <source>Flash Videos</source>
        <translation>Vídeos Flash</translation>
    </message>
    <message>
        <source>VOB Files</source>
        <translation>Archivos VOB</translation>
    </message>
    <message>
        <source>DivX Files</source>
        <translation>Archivos DivX</translation>
    </message>
    <message>
        <source>An unexpected error occurred.</source>
        <translation>Se produjo un error inesperado.</translation>
    </message>
    <message>
        <source>Paused - %1</source>
        <translation>Pausa – %1</translation>
    </message>
</context>
<context>
    <name>TListViewSource</name>
    <message>
        <source>converted %1 s of %2 s: the rest of the source could not be read</source>
        <translation>convertidos %1 s de %2 s: el resto del origen no se pudo leer</translation>
    </message>
    <message>
        <source>converted %1 s: the rest of the source could not be read</source>
        <translation>convertidos %1 s: el resto del origen no se pudo leer</translation>
    </message>
    <message>
        <source>converted in part: the rest of the source could not be read</source>
        <translation>convertido en parte: el resto del origen no se pudo leer</translation>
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
        <translation>3GP (móvil)</translation>
    </message>
    <message>
        <source>MP3 (audio only)</source>
        <translation>MP3 (solo audio)</translation>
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
        <translation>Reproducir</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Mostrar en la carpeta</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Copiar la ruta</translation>
    </message>
    <message>
        <source>Copy Reason</source>
        <translation>Copiar el motivo</translation>
    </message>
    <message>
        <source>Can&apos;t open &quot;%1&quot; with the desktop&apos;s player.</source>
        <translation>No se puede abrir «%1» con el reproductor del escritorio.</translation>
    </message>
    <message>
        <source>Can&apos;t open the folder &quot;%1&quot;.</source>
        <translation>No se puede abrir la carpeta «%1».</translation>
    </message>
</context>
<context>
    <name>TRunTexts</name>
    <message>
        <source>Can&apos;t convert file.</source>
        <translation>No se puede convertir el archivo.</translation>
    </message>
    <message>
        <source>Can&apos;t start to convert video.</source>
        <translation>No se puede iniciar la conversión del vídeo.</translation>
    </message>
    <message>
        <source>Success conversion, Output files save in the output folder.</source>
        <translation>Conversión correcta; los archivos de salida están en la carpeta de salida.</translation>
    </message>
    <message>
        <source>Conversion stopped.</source>
        <translation>Conversión detenida.</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>En pausa</translation>
    </message>
    <message>
        <source>INFORMATION</source>
        <translation>INFORMACIÓN</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>ERROR</translation>
    </message>
    <message>
        <source>The source file is not there any more.</source>
        <translation>El archivo de origen ya no existe.</translation>
    </message>
    <message>
        <source>Every name for the output file is taken.</source>
        <translation>Todos los nombres posibles del archivo de salida están ocupados.</translation>
    </message>
    <message>
        <source>The tool ended without a reason.</source>
        <translation>La herramienta terminó sin indicar el motivo.</translation>
    </message>
    <message>
        <source>no tool to start</source>
        <translation>no hay ninguna herramienta que iniciar</translation>
    </message>
    <message>
        <source>File %1 of %2</source>
        <translation>Archivo %1 de %2</translation>
    </message>
    <message numerus="yes">
        <source>about %n s left</source>
        <translation>
            <numerusform>queda aprox. %n s</numerusform>
            <numerusform>quedan aprox. %n s</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>about %n min left</source>
        <translation>
            <numerusform>queda aprox. %n min</numerusform>
            <numerusform>quedan aprox. %n min</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>about %n h left</source>
        <translation>
            <numerusform>queda aprox. %n h</numerusform>
            <numerusform>quedan aprox. %n h</numerusform>
        </translation>
    </message>
    <message>
        <source>about %1 h %2 min left</source>
        <translation>quedan aprox. %1 h %2 min</translation>
    </message>
    <message>
        <source>convert to &quot;%1&quot; [step: %2]</source>
        <translation>convirtiendo a «%1» [paso: %2]</translation>
    </message>
    <message>
        <source>convert to &quot;%1&quot;</source>
        <translation>convirtiendo a «%1»</translation>
    </message>
    <message>
        <source>%1 stopped unexpectedly (signal %2, %3)</source>
        <translation>%1 se detuvo inesperadamente (señal %2, %3)</translation>
    </message>
    <message>
        <source>Can&apos;t create temp file &quot;%1&quot;.</source>
        <translation>No se puede crear el archivo temporal «%1».</translation>
    </message>
    <message>
        <source>cannot create a pipe: %1</source>
        <translation>no se puede crear una tubería: %1</translation>
    </message>
    <message>
        <source>cannot set up the output pipe: %1</source>
        <translation>no se puede preparar la tubería de salida: %1</translation>
    </message>
</context>
</TS>
