<gml:Dictionary xmlns:gml="http://www.opengis.net/gml" xmlns:xlink="http://www.w3.org/1999/xlink">
 <gml:dictionaryEntry>
  <gml:ProjectedCRS gml:id="p"><gml:srsName>lcc</gml:srsName>
   <gml:baseCRS><gml:GeographicCRS><gml:srsName>g</gml:srsName>
    <gml:usesEllipsoidalCS><gml:EllipsoidalCS><gml:csName>e</gml:csName>
     <gml:usesAxis><gml:CoordinateSystemAxis gml:uom="urn:ogc:def:uom:EPSG::9105"><gml:name>Geodetic latitude</gml:name><gml:axisID><gml:name codeSpace="urn:ogc:def:axis:EPSG::">9901</gml:name></gml:axisID><gml:axisAbbrev>Lat</gml:axisAbbrev><gml:axisDirection>north</gml:axisDirection></gml:CoordinateSystemAxis></gml:usesAxis>
    </gml:EllipsoidalCS></gml:usesEllipsoidalCS>
    <gml:usesGeodeticDatum><gml:GeodeticDatum><gml:datumName>d</gml:datumName>
     <gml:usesEllipsoid><gml:Ellipsoid><gml:semiMajorAxis uom="urn:ogc:def:uom:EPSG::9001">6378249.2</gml:semiMajorAxis>
      <gml:secondDefiningParameter><gml:semiMinorAxis uom="urn:ogc:def:uom:EPSG::9001">6356515</gml:semiMinorAxis></gml:secondDefiningParameter></gml:Ellipsoid></gml:usesEllipsoid>
     <gml:usesPrimeMeridian><gml:PrimeMeridian><gml:meridianName>Paris</gml:meridianName><gml:greenwichLongitude><gml:angle uom="urn:ogc:def:uom:EPSG::9105">2.5969213</gml:angle></gml:greenwichLongitude></gml:PrimeMeridian></gml:usesPrimeMeridian>
    </gml:GeodeticDatum></gml:usesGeodeticDatum></gml:GeographicCRS></gml:baseCRS>
   <gml:definedByConversion><gml:Conversion><gml:coordinateOperationName>Lambert_Conformal_Conic_1SP</gml:coordinateOperationName>
    <gml:usesValue><gml:value uom="urn:ogc:def:uom:EPSG::9105">52</gml:value><gml:valueOfParameter xlink:href="urn:ogc:def:parameter:EPSG::8801" xlink:title="latitude_of_origin"/></gml:usesValue>
    <gml:usesValue><gml:value uom="">0.99987742</gml:value><gml:valueOfParameter xlink:href="urn:ogc:def:parameter:EPSG::8805"/></gml:usesValue>
    <gml:usesValue><gml:value uom="">7</gml:value><gml:valueOfParameter xlink:href="http://example.org/p"/></gml:usesValue>
   </gml:Conversion></gml:definedByConversion>
   <gml:usesCartesianCS><gml:CartesianCS><gml:csName>c</gml:csName>
    <gml:usesAxis><gml:CoordinateSystemAxis gml:uom="urn:ogc:def:uom:EPSG::9002"><gml:name>Easting</gml:name><gml:axisID><gml:name codeSpace="urn:ogc:def:axis:EPSG::">9906</gml:name></gml:axisID><gml:axisAbbrev>E</gml:axisAbbrev><gml:axisDirection>east</gml:axisDirection></gml:CoordinateSystemAxis></gml:usesAxis>
   </gml:CartesianCS></gml:usesCartesianCS>
  </gml:ProjectedCRS>
 </gml:dictionaryEntry>
</gml:Dictionary>
