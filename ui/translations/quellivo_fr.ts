<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>TDesktopAttention</name>
    <message>
        <source>%1 could not be converted: Quellivo is waiting for you</source>
        <translation>Impossible de convertir %1&#xa0;: Quellivo attend votre réponse</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Afficher</translation>
    </message>
</context>
<context>
    <name>TDesktopBus</name>
    <message>
        <source>Conversion stopped</source>
        <translation>Conversion arrêtée</translation>
    </message>
    <message>
        <source>Conversion failed</source>
        <translation>Échec de la conversion</translation>
    </message>
    <message>
        <source>Conversion finished</source>
        <translation>Conversion terminée</translation>
    </message>
    <message>
        <source>%1 converted, %2 failed</source>
        <translation>%1 converti(s), %2 en échec</translation>
    </message>
    <message>
        <source>1 file converted</source>
        <translation>1 fichier converti</translation>
    </message>
    <message>
        <source>%1 files converted</source>
        <translation>%1 fichiers convertis</translation>
    </message>
    <message>
        <source>Show</source>
        <translation>Afficher</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Afficher dans le dossier</translation>
    </message>
</context>
<context>
    <name>TDivXForm</name>
    <message>
        <source>Skipped 1 dropped item: not a video file this tab takes.</source>
        <translation>1 élément déposé ignoré&#xa0;: pas une vidéo pour cet onglet.</translation>
    </message>
    <message numerus="yes">
        <source>Skipped %n dropped items: not video files this tab takes.</source>
        <translation>
            <numerusform>%n élément déposé ignoré&#xa0;: pas une vidéo pour cet onglet.</numerusform>
            <numerusform>%n éléments déposés ignorés&#xa0;: pas des vidéos pour cet onglet.</numerusform>
        </translation>
    </message>
    <message>
        <source>File &quot;%1&quot; not found.</source>
        <translation>Fichier «&#xa0;%1&#xa0;» introuvable.</translation>
    </message>
    <message>
        <source>Please select one DivX file.</source>
        <translation>Veuillez sélectionner un fichier DivX.</translation>
    </message>
    <message>
        <source>Please select one Video file.</source>
        <translation>Veuillez sélectionner un fichier vidéo.</translation>
    </message>
    <message>
        <source>DivX codec error, please reinstall this software.</source>
        <translation>Erreur du codec DivX, veuillez réinstaller ce logiciel.</translation>
    </message>
    <message>
        <source>Directory &quot;%1&quot; don&apos;t exists.</source>
        <translation>Le dossier «&#xa0;%1&#xa0;» n’existe pas.</translation>
    </message>
    <message>
        <source>Select folder to save Video files.</source>
        <translation>Choisir le dossier où enregistrer les vidéos</translation>
    </message>
    <message>
        <source>Select folder to save DivX files.</source>
        <translation>Choisir le dossier où enregistrer les fichiers DivX</translation>
    </message>
    <message>
        <source>Can&apos;t open %1 in a web browser.</source>
        <translation>Impossible d’ouvrir %1 dans un navigateur web.</translation>
    </message>
    <message>
        <source>Resume</source>
        <translation>Reprendre</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>DivX Encoder</source>
        <translation>Encodeur DivX</translation>
    </message>
    <message>
        <source>Source Video Files</source>
        <translation>Vidéos sources</translation>
    </message>
    <message>
        <source>Output DivX Videos</source>
        <translation>Vidéos DivX produites</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Ajouter</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Convertir</translation>
    </message>
    <message>
        <source>DivX Decoder</source>
        <translation>Décodeur DivX</translation>
    </message>
    <message>
        <source>Source DivX Videos</source>
        <translation>Vidéos DivX sources</translation>
    </message>
    <message>
        <source>Output Video Files</source>
        <translation>Vidéos produites</translation>
    </message>
    <message>
        <source>Output Video Format</source>
        <translation>Format vidéo de sortie</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Arrêter</translation>
    </message>
    <message>
        <source>All Files</source>
        <translation>Tous les fichiers</translation>
    </message>
    <message>
        <source>All Video Files</source>
        <translation>Tous les fichiers vidéo</translation>
    </message>
    <message>
        <source>AVI Files</source>
        <translation>Fichiers AVI</translation>
    </message>
    <message>
        <source>MPEG4 Files</source>
        <translation>Fichiers MPEG4</translation>
    </message>
    <message>
        <source>MPG Files</source>
        <translation>Fichiers MPG</translation>
    </message>
    <message>
        <source>MOV Files</source>
        <translation>Fichiers MOV</translation>
    </message>
    <message>
        <source>WMV Files</source>
        <translation>Fichiers WMV</translation>
    </message>
    <message>
        <source>RealMedia Files</source>
        <translation>Fichiers RealMedia</translation>
    </message>
    <message>
        <source>Flash Videos</source>
        <translation>Vidéos Flash</translation>
    </message>
    <message>
        <source>VOB Files</source>
        <translation>Fichiers VOB</translation>
    </message>
    <message>
        <source>DivX Files</source>
        <translation>Fichiers DivX</translation>
    </message>
    <message>
        <source>An unexpected error occurred.</source>
        <translation>Une erreur inattendue s’est produite.</translation>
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
        <translation>%1 s sur %2 s converties&#xa0;: le reste de la source est illisible</translation>
    </message>
    <message>
        <source>converted %1 s: the rest of the source could not be read</source>
        <translation>%1 s converties&#xa0;: le reste de la source est illisible</translation>
    </message>
    <message>
        <source>converted in part: the rest of the source could not be read</source>
        <translation>Conversion partielle&#xa0;: le reste de la source est illisible</translation>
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
        <translation>3GP (mobile)</translation>
    </message>
    <message>
        <source>MP3 (audio only)</source>
        <translation>MP3 (audio seul)</translation>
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
        <translation>Lire</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Afficher dans le dossier</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Copier le chemin</translation>
    </message>
    <message>
        <source>Copy Reason</source>
        <translation>Copier la raison</translation>
    </message>
    <message>
        <source>Can&apos;t open &quot;%1&quot; with the desktop&apos;s player.</source>
        <translation>Impossible d’ouvrir «&#xa0;%1&#xa0;» avec le lecteur du bureau.</translation>
    </message>
    <message>
        <source>Can&apos;t open the folder &quot;%1&quot;.</source>
        <translation>Impossible d’ouvrir le dossier «&#xa0;%1&#xa0;».</translation>
    </message>
</context>
<context>
    <name>TRunTexts</name>
    <message>
        <source>Can&apos;t convert file.</source>
        <translation>Impossible de convertir le fichier.</translation>
    </message>
    <message>
        <source>Can&apos;t start to convert video.</source>
        <translation>Impossible de lancer la conversion de la vidéo.</translation>
    </message>
    <message>
        <source>Success conversion, Output files save in the output folder.</source>
        <translation>Conversion réussie, les fichiers produits sont dans le dossier de sortie.</translation>
    </message>
    <message>
        <source>Conversion stopped.</source>
        <translation>Conversion arrêtée.</translation>
    </message>
    <message>
        <source>Paused</source>
        <translation>En pause</translation>
    </message>
    <message>
        <source>INFORMATION</source>
        <translation>INFORMATION</translation>
    </message>
    <message>
        <source>ERROR</source>
        <translation>ERREUR</translation>
    </message>
    <message>
        <source>The source file is not there any more.</source>
        <translation>Le fichier source n’existe plus.</translation>
    </message>
    <message>
        <source>Every name for the output file is taken.</source>
        <translation>Tous les noms possibles du fichier de sortie sont déjà pris.</translation>
    </message>
    <message>
        <source>The tool ended without a reason.</source>
        <translation>L’outil s’est arrêté sans donner de raison.</translation>
    </message>
    <message>
        <source>no tool to start</source>
        <translation>aucun outil à lancer</translation>
    </message>
    <message>
        <source>File %1 of %2</source>
        <translation>Fichier %1 sur %2</translation>
    </message>
    <message numerus="yes">
        <source>about %n s left</source>
        <translation>
            <numerusform>reste env. %n s</numerusform>
            <numerusform>reste env. %n s</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>about %n min left</source>
        <translation>
            <numerusform>reste env. %n min</numerusform>
            <numerusform>reste env. %n min</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>about %n h left</source>
        <translation>
            <numerusform>reste env. %n h</numerusform>
            <numerusform>reste env. %n h</numerusform>
        </translation>
    </message>
    <message>
        <source>about %1 h %2 min left</source>
        <translation>reste env. %1 h %2 min</translation>
    </message>
    <message>
        <source>convert to &quot;%1&quot; [step: %2]</source>
        <translation>conversion en «&#xa0;%1&#xa0;» [étape&#xa0;: %2]</translation>
    </message>
    <message>
        <source>convert to &quot;%1&quot;</source>
        <translation>conversion en «&#xa0;%1&#xa0;»</translation>
    </message>
    <message>
        <source>%1 stopped unexpectedly (signal %2, %3)</source>
        <translation>%1 s’est arrêté de façon inattendue (signal %2, %3)</translation>
    </message>
    <message>
        <source>Can&apos;t create temp file &quot;%1&quot;.</source>
        <translation>Impossible de créer le fichier temporaire «&#xa0;%1&#xa0;».</translation>
    </message>
    <message>
        <source>cannot create a pipe: %1</source>
        <translation>impossible de créer un tube&#xa0;: %1</translation>
    </message>
    <message>
        <source>cannot set up the output pipe: %1</source>
        <translation>impossible de préparer le tube de sortie&#xa0;: %1</translation>
    </message>
</context>
</TS>
