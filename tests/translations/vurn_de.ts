<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>vurn::NagScreen</name>
    <message>
        <source>Converter Utility</source>
        <translation>Konvertierungsprogramm</translation>
    </message>
</context>
</TS>
